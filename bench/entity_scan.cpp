// What the entity scan costs, as a ratio measured in the same run: a full
// scan of 100k synthetic chunks in a real memory.db (read, extraction,
// merges, rebuild of every alias and mention row) against candidate
// extraction alone over the same texts held in memory. The scan runs with
// the judge switched off (use_llm false, no pairs), so no LLM is involved.
//
// Each chunk is a note of 8 to 14 made-up lower-case words with one or two
// of 5,000 people, one of 800 organisations in two notes of five and one
// of 3,000 handles in one note of four; every person is written about in
// many notes, so the floor keeps them, and one note in seven writes the
// surname first, so the token rule has merges to make.
// Not a test; `make bench` runs it on the release build:
//   build/release/orv-core/bench_entity_scan [chunks]   (default 100000)
// The memory.db goes to a scratch folder under the system's temporary
// folder and is removed at exit.
#include "memory/entity_scan.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/entity_tables.h"
#include "timing.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace ent = orv::memory::entities;
using orv::bench::Clock;
using orv::bench::median_ms;
using orv::bench::ms_since;



// A capitalised made-up word, unique per (lead, n).
std::string capital(char lead, std::size_t n) {
  std::string out(1, lead);
  out += "ar";
  do {
    out += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return out;
}

std::vector<std::string> make_texts(std::size_t n) {
  const std::vector<std::string> words = orv::bench::vocabulary();
  const char* suffixes[] = {"Labs", "Group", "Partners", "Capital", "Inc"};
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::size_t> pick_word(0, words.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_person(0, 4999);
  std::uniform_int_distribution<int> length(8, 14);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string t;
    const std::size_t p = pick_person(rng);
    // One note in seven writes the surname first, which the token rule
    // merges with the usual order.
    t += i % 7 == 0 ? capital('K', p % 1700) + ", " + capital('J', p)
                    : capital('J', p) + " " + capital('K', p % 1700);
    for (int w = length(rng); w > 0; --w) t += " " + words[pick_word(rng)];
    if (i % 3 == 0) {
      const std::size_t q = pick_person(rng);
      t += " with " + capital('J', q) + " " + capital('K', q % 1700);
    }
    if (i % 5 < 2) t += fmt::format(" at {} {}", capital('Q', i % 800), suffixes[i % 5]);
    if (i % 4 == 0) t += fmt::format(" cc @{}", capital('h', i % 3000));
    out.push_back(std::move(t));
  }
  return out;
}

orv::db::DatabasePtr write_memory(const fs::path& path, const std::vector<std::string>& texts) {
  auto db = orv::db::Database::new_memory(path.string());
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db.error().chain().c_str());
    std::exit(1);
  }
  auto done = (*db)->with([&](orv::db::Connection& conn) -> orv::Status {
    if (auto r = conn.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !r) return r;
    auto st = conn.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
        "VALUES (?1, ?2, 1, 1, ?3, ?4, 'bench/model')");
    if (!st) return std::unexpected(st.error());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string file = "memory/n" + std::to_string(i / 100) + ".md";
      (void)st->reset();
      if (auto b = st->bind_all(file + ":" + std::to_string(i), file, texts[i], std::to_string(i));
          !b)
        return b;
      if (auto r = st->step(); !r) return std::unexpected(r.error());
    }
    return conn.execute_batch("COMMIT");
  });
  if (!done) {
    std::fprintf(stderr, "fill: %s\n", done.error().chain().c_str());
    std::exit(1);
  }
  return *db;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoull(argv[1]) : 100000;
  const fs::path folder =
      fs::temp_directory_path() / ("orv-bench-entities-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "memory.db";

  std::printf("== entity scan over %zu chunks (no LLM: the judge is off)\n", n);
  const std::vector<std::string> texts = make_texts(n);
  auto t0 = Clock::now();
  auto db = write_memory(path, texts);
  std::printf("  (memory.db written in %.0f ms)\n", ms_since(t0));

  std::size_t found = 0;
  const double extract = median_ms(3, [&] {
    found = 0;
    for (const std::string& t : texts) found += ent::extract_candidates(t).size();
  });

  const orv::config::memory_config::MemoryConfig config;
  ent::EntityScanStats stats;
  const double scan = median_ms(3, [&] {
    auto r = ent::run_scan(*db, config, false, 0);
    if (!r) {
      std::fprintf(stderr, "scan: %s\n", r.error().chain().c_str());
      std::exit(1);
    }
    stats = *r;
  });

  std::printf("  candidate extraction alone: %.0f ms (%zu candidates)\n", extract, found);
  std::printf("  full scan: %.0f ms; the last: %s\n", scan, ent::stats_json(stats).c_str());
  std::printf("  full scan / extraction: %.2f x\n", scan / extract);

  db.reset();
  fs::remove_all(folder);
  return 0;
}
