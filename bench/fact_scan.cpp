// What the near-duplicate fact scan costs, as ratios measured in the same
// run: the full scan (load, computation, write) of 10k synthetic facts of
// width 384 in a real memory.db against a plain all-pairs cosine loop over
// the same 10k vectors; the scan of 100k facts against 10k (growth); and the
// contradiction scan's candidate lanes with a watermark that most chunks
// fall before, against the same lanes without one.
//
// The facts are 10 to 16 words drawn from a vocabulary of 50,000 made-up
// words; one fact in ten restates an earlier one with one word changed and
// a vector at cosine about 0.95, and half the restatements of a fact with
// an amount change it, so the scan has groups to write and conflicts to
// queue.
// Not a test; `make bench` runs it on the release build:
//   build/release/orv-core/bench_fact_scan [facts...]   (default 10000 100000)
// The memory.db files go to a scratch folder under the system's temporary
// folder and are removed at exit.
#include "memory/fact_scan.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/contradiction_lanes.h"
#include "memory/fact_cluster.h"
#include "sqlite/sqlite.h"
#include "timing.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace fg = orv::memory::fact_groups;
namespace cx = orv::memory::contradictions;
using orv::bench::Clock;
using orv::bench::median_ms;
using orv::bench::ms_since;

constexpr std::size_t kDim = 384;
constexpr double kMinCosine = 0.88;
constexpr double kMinOverlap = 0.4;



struct Fact {
  std::string text;
  std::vector<float> vec;  // unit length
  std::string created_at;
};

void normalise(std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  const auto inv = static_cast<float>(1.0 / std::sqrt(sum));
  for (float& x : v) x *= inv;
}

// 50,000 words: the corpus's 5,000 with ten endings each.
std::vector<std::string> big_vocabulary() {
  const std::vector<std::string> base = orv::bench::vocabulary();
  const char* endings[] = {"", "ba", "de", "fu", "gi", "ho", "ju", "ki", "lu", "ma"};
  std::vector<std::string> out;
  out.reserve(base.size() * 10);
  for (const char* e : endings)
    for (const auto& w : base) out.push_back(w + e);
  return out;
}

std::string stamp(std::size_t i) {
  // One fact a minute from 2026-01-01 on: the text order is the age order.
  const std::size_t minutes = i;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-%02zu-%02zu %02zu:%02zu:00",
                1 + (minutes / (60 * 24 * 28)) % 12, 1 + (minutes / (60 * 24)) % 28,
                (minutes / 60) % 24, minutes % 60);
  return buf;
}

std::vector<Fact> make_facts(std::size_t n, const std::vector<std::string>& words) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> length(10, 16);
  std::uniform_int_distribution<int> amount(10, 999);
  std::vector<float> centres(64 * kDim);
  for (auto& x : centres) x = normal(rng);
  std::vector<Fact> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Fact f;
    f.created_at = stamp(i);
    if (i % 10 == 9) {
      // A restatement of a recent fact: one word swapped (or the amount
      // changed), the vector nudged to a cosine of about 0.95.
      const Fact& src = out[i - 1 - rng() % std::min<std::size_t>(i, 50)];
      f.text = src.text;
      if (const auto at = f.text.find(" for $"); at != std::string::npos && i % 20 == 19) {
        f.text = f.text.substr(0, at) + " for $" + std::to_string(amount(rng));
      } else {
        const auto space = f.text.find(' ');
        f.text = words[pick(rng)] + f.text.substr(space);
      }
      std::vector<float> r(kDim);
      for (auto& x : r) x = normal(rng);
      normalise(r);
      f.vec.resize(kDim);
      for (std::size_t j = 0; j < kDim; ++j) f.vec[j] = 0.95f * src.vec[j] + 0.31f * r[j];
      normalise(f.vec);
    } else {
      for (int w = length(rng); w > 0; --w) f.text += words[pick(rng)] + (w > 1 ? " " : "");
      if (i % 5 == 0) f.text += " for $" + std::to_string(amount(rng));
      f.vec.resize(kDim);
      const float* c = centres.data() + (i % 64) * kDim;
      for (std::size_t j = 0; j < kDim; ++j) f.vec[j] = c[j] + 0.7f * normal(rng);
      normalise(f.vec);
    }
    out.push_back(std::move(f));
  }
  return out;
}

orv::db::DatabasePtr write_memory(const fs::path& path, const std::vector<Fact>& facts) {
  auto db = orv::db::Database::new_memory(path.string());
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db.error().chain().c_str());
    std::exit(1);
  }
  auto done = (*db)->with([&](orv::db::Connection& conn) -> orv::Status {
    if (auto r = conn.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !r) return r;
    auto st = conn.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, created_at) "
        "VALUES (?1, ?2, 1, 1, ?3, ?4, 'bench/model', ?5)");
    if (!st) return std::unexpected(st.error());
    auto vec = conn.prepare(
        "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, "
        "'bench/model')");
    if (!vec) return std::unexpected(vec.error());
    for (std::size_t i = 0; i < facts.size(); ++i) {
      const std::string file = "memory/f" + std::to_string(i / 100) + ".md";
      const std::string id = file + ":" + std::to_string(i);
      (void)st->reset();
      if (auto b = st->bind_all(id, file, facts[i].text, std::to_string(i), facts[i].created_at);
          !b)
        return b;
      if (auto r = st->step(); !r) return std::unexpected(r.error());
      const auto* bytes = reinterpret_cast<const std::byte*>(facts[i].vec.data());
      (void)vec->reset();
      (void)vec->bind(1, id);
      (void)vec->bind(2, std::span<const std::byte>(bytes, kDim * sizeof(float)));
      if (auto r = vec->step(); !r) return std::unexpected(r.error());
    }
    return conn.execute_batch("COMMIT; ANALYZE");
  });
  if (!done) {
    std::fprintf(stderr, "fill: %s\n", done.error().chain().c_str());
    std::exit(1);
  }
  return *db;
}

// The bound: every pair's float32 cosine, single-threaded; the pairs at
// or over the scan's threshold.
std::uint64_t all_pairs(const std::vector<Fact>& facts) {
  std::uint64_t over = 0;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const float* a = facts[i].vec.data();
    for (std::size_t j = i + 1; j < facts.size(); ++j) {
      const float* b = facts[j].vec.data();
      float dot = 0;
      for (std::size_t k = 0; k < kDim; ++k) dot += a[k] * b[k];
      over += dot >= kMinCosine;  // unit vectors: the dot is the cosine
    }
  }
  return over;
}

struct ScanTiming {
  double total = 0;
  double load = 0;
  double compute = 0;
  double apply = 0;
  fg::FactGroupScanReport report;
};

ScanTiming time_scan(orv::db::Database& db, int reps) {
  ScanTiming out;
  out.total = median_ms(reps, [&] {
    auto r = fg::scan(db, kMinCosine, kMinOverlap);
    if (!r) {
      std::fprintf(stderr, "scan: %s\n", r.error().chain().c_str());
      std::exit(1);
    }
    out.report = *r;
  });
  // The phases once more, apart.
  auto t0 = Clock::now();
  auto input = fg::load_scan_input(db);
  if (!input) std::exit(1);
  out.load = ms_since(t0);
  t0 = Clock::now();
  const fg::ScanComputation computed =
      fg::compute_scan_groups(input->chunks, input->excluded, kMinCosine, kMinOverlap);
  out.compute = ms_since(t0);
  t0 = Clock::now();
  fg::FactGroupScanReport report{};
  if (!fg::apply_scan(db, input->chunks, computed, report)) std::exit(1);
  out.apply = ms_since(t0);
  return out;
}

ScanTiming run_size(std::size_t n, const fs::path& folder, const std::vector<std::string>& words,
                    const std::function<void(const std::vector<Fact>&)>& with_facts) {
  std::printf("== %zu facts of width %zu\n", n, kDim);
  const std::vector<Fact> facts = make_facts(n, words);
  const fs::path path = folder / ("memory-" + std::to_string(n) + ".db");
  const auto t0 = Clock::now();
  auto db = write_memory(path, facts);
  std::printf("  (memory.db written in %.0f ms, %.0f MiB)\n", ms_since(t0),
              static_cast<double>(fs::file_size(path)) / 1048576.0);
  const ScanTiming t = time_scan(*db, n <= 20000 ? 3 : 1);
  const auto& r = t.report;
  std::printf("  full scan: %.0f ms (load %.0f ms, computation %.0f ms, write %.0f ms)\n", t.total,
              t.load, t.compute, t.apply);
  std::printf(
      "  report: chunks %llu, pairs over cosine %llu, passing overlap %llu, groups %llu, demoted "
      "%llu, "
      "conflicts queued %llu\n",
      (unsigned long long)r.chunks, (unsigned long long)r.pairs_over_cosine,
      (unsigned long long)r.pairs_passing_overlap, (unsigned long long)r.groups,
      (unsigned long long)r.demoted, (unsigned long long)r.value_conflicts_queued);
  if (with_facts) with_facts(facts);
  db.reset();
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  return t;
}

// The candidate lanes over `side` import-side and `side` native-side facts,
// nine in ten of each created before the watermark.
void lanes(std::size_t side, const std::vector<std::string>& words) {
  std::printf("== contradiction lanes, %zu import-side against %zu native-side facts\n", side,
              side);
  const std::vector<Fact> facts = make_facts(2 * side, words);
  cx::ScanInput input;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    cx::ScanChunk c{"c" + std::to_string(i), i % 2 ? "web" : "import:chatgpt", facts[i].text,
                    facts[i].vec, facts[i].created_at};
    (i % 2 ? input.native_side : input.import_side).push_back(std::move(c));
  }
  const std::string watermark = facts[facts.size() * 9 / 10].created_at;
  const cx::LaneSettings settings;
  cx::LaneResult with, without;
  const double t_with =
      median_ms(3, [&] { with = cx::candidate_lanes(input, 0.6, watermark, settings); });
  const double t_without =
      median_ms(3, [&] { without = cx::candidate_lanes(input, 0.6, std::nullopt, settings); });
  std::printf(
      "  with the watermark: %.0f ms (%zu pairs, %llu skipped); without: %.0f ms (%zu pairs)\n",
      t_with, with.pairs.size(), (unsigned long long)with.skipped_by_watermark, t_without,
      without.pairs.size());
  std::printf("  with / without: %.3f x\n", t_with / t_without);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  ::unsetenv("ORV_DEDUP_BLOCK_MAX_BUCKET");
  const fs::path folder =
      fs::temp_directory_path() / ("orv-bench-facts-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<std::string> words = big_vocabulary();

  double first_total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t n = sizes[i];
    double loop = 0;
    const ScanTiming t = run_size(n, folder, words, [&](const std::vector<Fact>& facts) {
      if (i != 0) return;
      const auto t0 = Clock::now();
      const std::uint64_t over = all_pairs(facts);
      loop = ms_since(t0);
      std::printf(
          "  all-pairs float32 cosine loop, 1 thread: %.0f ms (%llu pairs at or over %.2f)\n", loop,
          (unsigned long long)over, kMinCosine);
    });
    if (i == 0) {
      first_total = t.total;
      std::printf(
          "  => full scan / all-pairs loop over the same %zu vectors: %.3f x (computation alone "
          "%.3f x)\n",
          n, t.total / loop, t.compute / loop);
    } else {
      std::printf("  => growth, %zu facts against %zu: %.2f x the time for %.0f x the facts\n", n,
                  sizes[0], t.total / first_total, double(n) / double(sizes[0]));
    }
  }

  lanes(3000, words);
  fs::remove_all(folder);
  return 0;
}
