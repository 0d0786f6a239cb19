// What widening a memory search by entity aliases costs, as ratios measured
// in the same run: the search with expansion on against the same search
// with it off (ORV_MEMORY_ENTITY_EXPANSION "no"), p50 and p95, on a memory.db
// of 100k chunks and an entity layer of 10k aliases (5,000 people, each
// known by a full name and a handle). Each query names one person by full
// name; for every person one chunk names them and another holds only their
// handle, so the run also counts the queries whose handle-only chunk comes
// back in the first five (expansion's point) beside the latency it costs.
// A third figure repeats the expanded search without the index on
// memory_entity_aliases(entity_id), which the alias lookup's join uses.
//
// The searches run without a query vector, so they answer from the keyword
// legs, the ones the expansion widens.
//
// Not a test; run by hand on an optimised build:
//   build/release/orv-core/bench_entity_search [chunks] [people]   (default 100000 5000)
// The memory.db file goes to a scratch folder under the system's temporary
// folder and is removed at exit.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/entities.h"
#include "memory/entity_tables.h"
#include "memory/hybrid_search.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"
#include "timing.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::median_ms;
using orv::bench::ms_since;

constexpr std::size_t kTopK = 5;
constexpr std::size_t kQueries = 300;
constexpr int kRounds = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_entity_search: %s\n", what.c_str());
  std::exit(1);
}


// A capitalised, pronounceable word from a number; different numbers give
// different words.
std::string name_word(std::size_t n) {
  static constexpr std::string_view kOnsets[] = {"b", "d", "f", "g", "k", "l", "m",  "n",
                                                 "p", "r", "s", "t", "v", "z", "br", "st"};
  static constexpr std::string_view kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ei"};
  std::string w;
  do {
    w += kOnsets[n % 16];
    n /= 16;
    w += kVowels[n % 8];
    n /= 8;
  } while (n > 0);
  w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

struct Person {
  std::string first, last, handle;
  std::string full() const { return first + " " + last; }
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[at];
}

void check(const orv::Status& s, const char* what) {
  if (!s) die(std::string(what) + ": " + s.error().chain());
}

void fill(orv::db::Database& db, std::size_t chunks, const std::vector<Person>& people) {
  const std::vector<std::string> words = orv::bench::vocabulary();
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  std::uniform_int_distribution<int> length(14, 36);
  auto filler = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (text.empty() ? "" : " ") + words[word(rng)];
    return text;
  };
  check(db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = orv::memory::entities::ensure_tables(c); !s) return s;
    if (auto s = c.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !s) return s;
    auto chunk = c.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, created_at) "
        "VALUES (?1, ?2, 1, 4, ?3, 'h', 'none', '2026-06-01 12:00:00')");
    if (!chunk) return std::unexpected(chunk.error());
    for (std::size_t i = 0; i < chunks; ++i) {
      std::string text = filler(length(rng));
      // The first chunks of the file name each person twice: once by
      // full name, once by handle alone.
      if (i < 2 * people.size()) {
        const Person& p = people[i / 2];
        text = (i % 2 == 0 ? p.full() + " reviewed the " : p.handle + " approved the ") + text;
      }
      const std::string id = "notes/n" + std::to_string(i / 50) + ".md:" + std::to_string(i);
      if (auto s = chunk->bind_all(id, "notes/n" + std::to_string(i / 50) + ".md", text); !s)
        return s;
      if (auto r = chunk->step(); !r) return std::unexpected(r.error());
      if (auto s = chunk->reset(); !s) return s;
    }
    auto entity =
        c.prepare("INSERT INTO memory_entities (id, canonical, kind) VALUES (?1, ?2, 'name')");
    auto alias = c.prepare(
        "INSERT INTO memory_entity_aliases (alias_key, entity_id, display) VALUES (?1, ?2, ?3)");
    if (!entity) return std::unexpected(entity.error());
    if (!alias) return std::unexpected(alias.error());
    for (std::size_t i = 0; i < people.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      const Person& p = people[i];
      if (auto s = entity->bind_all(id, p.full()); !s) return s;
      if (auto r = entity->step(); !r) return std::unexpected(r.error());
      if (auto s = entity->reset(); !s) return s;
      for (const std::string& display : {p.full(), p.handle}) {
        if (auto s = alias->bind_all(orv::memory::entities::alias_key(display), id, display); !s)
          return s;
        if (auto r = alias->step(); !r) return std::unexpected(r.error());
        if (auto s = alias->reset(); !s) return s;
      }
    }
    return c.execute_batch("COMMIT; ANALYZE");
  }),
        "fill");
}

struct Figures {
  std::vector<double> ms;
  std::size_t handle_found = 0;
};

int run(std::size_t chunks, std::size_t people_count, const fs::path& folder) {
  ::setenv("ORV_MEMORY_ROOT", folder.c_str(), 1);
  ::setenv("ORV_MEMORY_VECTOR_CACHE", "0", 1);
  ::setenv("ORV_MEMORY_EMBED_MODEL", "minilm", 1);
  ::unsetenv("ORT_DYLIB_PATH");
  ::unsetenv("ORV_WORKER_SOCKET_SEARCH");
  ::unsetenv("DEBUG");

  std::vector<Person> people;
  for (std::size_t i = 0; i < people_count; ++i) {
    Person p{name_word(i % 97 + 3000), name_word(i + 40000), ""};
    p.handle = "@" + p.first.substr(0, 1) + p.last;
    for (char& ch : p.handle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    people.push_back(std::move(p));
  }

  const fs::path file = folder / "memory.db";
  auto opened = orv::db::Database::new_memory(file.string());
  if (!opened) die("open: " + opened.error().chain());
  orv::db::Database& db = **opened;
  const auto t0 = Clock::now();
  fill(db, chunks, people);
  std::printf("entity_search: %zu chunks, %zu aliases, filled in %.0f ms\n", chunks,
              people.size() * 2, ms_since(t0));

  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, people.size() - 1);
  std::vector<std::size_t> asked;
  for (std::size_t q = 0; q < kQueries; ++q) asked.push_back(pick(rng));

  orv::memory::VectorCache cache;
  auto search = [&](std::size_t person, bool expand, Figures& f) {
    const Person& p = people[person];
    const std::string text = "what did " + p.full() + " say about the review";
    if (expand)
      ::unsetenv("ORV_MEMORY_ENTITY_EXPANSION");
    else
      ::setenv("ORV_MEMORY_ENTITY_EXPANSION", "no", 1);
    orv::memory::search::HybridSearchParams params;
    params.query = text;
    params.top_k = kTopK;
    params.fast = true;
    params.query_words = 8;
    params.vector_cache = &cache;
    params.started_at = Clock::now();
    orv::memory::search::SearchTimings timings;
    const auto t = Clock::now();
    const auto results = orv::memory::search::hybrid_search_locked(db, params, timings);
    f.ms.push_back(ms_since(t));
    const std::string wanted =
        "notes/n" + std::to_string((person * 2 + 1) / 50) + ".md:" + std::to_string(person * 2 + 1);
    for (const auto& r : results)
      if (r.chunk_id == wanted) ++f.handle_found;
  };

  // One warm-up pass over the queries, then the rounds, the two methods
  // interleaved query by query and their order swapped every round.
  Figures warm;
  for (std::size_t q : asked) search(q, true, warm);
  Figures off, on;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t q : asked) {
      if (round % 2 == 0) {
        search(q, false, off);
        search(q, true, on);
      } else {
        search(q, true, on);
        search(q, false, off);
      }
    }
  }

  check(db.with([](orv::db::Connection& c) {
    return c.execute_batch("DROP INDEX idx_memory_entity_aliases_entity");
  }),
        "drop index");
  Figures unindexed;
  for (int round = 0; round < kRounds; ++round)
    for (std::size_t q : asked) search(q, true, unindexed);

  const double off50 = percentile(off.ms, 0.5), off95 = percentile(off.ms, 0.95);
  const double on50 = percentile(on.ms, 0.5), on95 = percentile(on.ms, 0.95);
  const double un50 = percentile(unindexed.ms, 0.5), un95 = percentile(unindexed.ms, 0.95);
  const double runs = static_cast<double>(kRounds);
  std::printf("entity_search: %zu queries x %d rounds\n", asked.size(), kRounds);
  std::printf(
      "  expansion off:  p50 %.2f ms  p95 %.2f ms  handle-only chunk in top %zu: %.0f of %zu\n",
      off50, off95, kTopK, static_cast<double>(off.handle_found) / runs, asked.size());
  std::printf(
      "  expansion on:   p50 %.2f ms  p95 %.2f ms  handle-only chunk in top %zu: %.0f of %zu\n",
      on50, on95, kTopK, static_cast<double>(on.handle_found) / runs, asked.size());
  std::printf("  on / off:       p50 x%.2f  p95 x%.2f\n", on50 / off50, on95 / off95);
  std::printf("  on without the owner index / off: p50 x%.2f  p95 x%.2f\n", un50 / off50,
              un95 / off95);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::stoull(argv[1]) : 100000;
  const std::size_t people = argc > 2 ? std::stoull(argv[2]) : 5000;
  if (chunks < 2 * people) die("needs at least two chunks per person");
  const fs::path folder =
      fs::temp_directory_path() / ("orv-bench-entities-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const int status = run(chunks, people, folder);
  fs::remove_all(folder);
  return status;
}
