// What a scan of the vector cache costs, for pools of 100k and 1M vectors
// of width 384, as ratios against two bounds measured in the same run over
// the same vectors: a plain single-threaded float32 dot-product loop, and
// one read of the pool's bytes (the memory-bandwidth bound). Also the full
// load of the pools from memory.db and the resident memory it adds.
// Medians of the repetitions. Not a test; run by hand on an optimised build:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
//   cmake --build build/release --target bench_vector_scan
//   build/release/orv-core/bench_vector_scan [entries...]
// The memory.db files go to a scratch folder under the system's temporary
// folder (about 1.6 GB for 1M vectors) and are removed at exit.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using orv::memory::VectorCache;
using orv::memory::VectorPool;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDim = 384;
constexpr std::string_view kModel = "bench/model";

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Median milliseconds of `reps` runs of `f`, after one warm-up run.
double median_ms(int reps, const std::function<void()>& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    f();
    t.push_back(ms_since(t0));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// The pool's bytes read once, on `threads` threads (the bandwidth bound).
std::uint64_t read_once(const std::vector<std::uint16_t>& halves, std::size_t threads) {
  const auto* words = reinterpret_cast<const std::uint64_t*>(halves.data());
  const std::size_t n = halves.size() * sizeof(std::uint16_t) / sizeof(std::uint64_t);
  std::vector<std::uint64_t> sums(threads);
  std::vector<std::thread> pool;
  const std::size_t run = (n + threads - 1) / threads;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::uint64_t a = 0, b = 0, c = 0, d = 0;
      const std::size_t end = std::min(n, (t + 1) * run);
      std::size_t i = t * run;
      for (; i + 4 <= end; i += 4) {
        a += words[i];
        b += words[i + 1];
        c += words[i + 2];
        d += words[i + 3];
      }
      for (; i < end; ++i) a += words[i];
      sums[t] = a + b + c + d;
    });
  }
  for (auto& th : pool) th.join();
  std::uint64_t total = 0;
  for (auto s : sums) total += s;
  return total;
}

// The plain loop: one float32 dot product per vector, single-threaded.
void plain_scan(const std::vector<float>& vectors, const std::vector<float>& norms, const std::vector<float>& q,
                float qn, std::vector<float>& out) {
  const std::size_t n = norms.size();
  for (std::size_t i = 0; i < n; ++i) {
    const float* v = vectors.data() + i * kDim;
    float dot = 0;
    for (std::size_t j = 0; j < kDim; ++j) dot += v[j] * q[j];
    out[i] = dot / (qn * norms[i]);
  }
}

void set_threads(const char* value) {
  if (value)
    ::setenv("ORV_MEMORY_SCAN_THREADS", value, 1);
  else
    ::unsetenv("ORV_MEMORY_SCAN_THREADS");
}

void run(std::size_t entries, const fs::path& folder) {
  std::printf("== %zu vectors of width %zu\n", entries, kDim);
  const int reps = entries >= 1000000 ? 7 : 21;
  std::mt19937 rng(42);
  std::normal_distribution<float> normal;

  // Clustered vectors, as embeddings of related notes are.
  std::vector<float> centres(64 * kDim);
  for (auto& x : centres) x = normal(rng);
  std::vector<float> vectors(entries * kDim);
  std::vector<float> norms(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    float* v = vectors.data() + i * kDim;
    const float* c = centres.data() + (i % 64) * kDim;
    double sum = 0;
    for (std::size_t j = 0; j < kDim; ++j) {
      v[j] = c[j] + 0.7f * normal(rng);
      sum += static_cast<double>(v[j]) * v[j];
    }
    const auto inv = static_cast<float>(1.0 / std::sqrt(sum));
    for (std::size_t j = 0; j < kDim; ++j) v[j] *= inv;
    norms[i] = 1.0f;
  }
  std::vector<float> q(kDim);
  for (std::size_t j = 0; j < kDim; ++j) q[j] = centres[j] + 0.7f * normal(rng);
  double qsum = 0;
  for (float x : q) qsum += static_cast<double>(x) * x;
  const auto qn = static_cast<float>(std::sqrt(qsum));

  // memory.db with the vectors as the store writes them.
  const fs::path db_path = folder / ("memory-" + std::to_string(entries) + ".db");
  auto conn = orv::sqlite::Connection::open(db_path.string(), orv::sqlite::kReadWrite | orv::sqlite::kCreate);
  if (!conn || !orv::db::apply_memory_schema(*conn) ||
      !conn->execute_batch("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; BEGIN")) {
    std::fprintf(stderr, "cannot create %s\n", db_path.c_str());
    std::exit(1);
  }
  {
    const auto t0 = Clock::now();
    auto st = conn->prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < entries; ++i) {
      const auto* bytes = reinterpret_cast<const std::byte*>(vectors.data() + i * kDim);
      (void)st->reset();
      (void)st->bind(1, "chunk-" + std::to_string(i));
      (void)st->bind(2, std::span<const std::byte>(bytes, kDim * sizeof(float)));
      (void)st->bind(3, kModel);
      if (auto r = st->step(); !r) {
        std::fprintf(stderr, "insert: %s\n", r.error().chain().c_str());
        std::exit(1);
      }
    }
    (void)conn->execute_batch("COMMIT");
    std::printf("  (memory.db written in %.0f ms, %.0f MiB)\n", ms_since(t0),
                static_cast<double>(fs::file_size(db_path)) / 1048576.0);
  }

  // The bounds, over the same vectors: the float32 loop, and one read of the
  // half-precision pool's bytes.
  std::vector<float> plain_out(entries);
  const double plain = median_ms(reps, [&] { plain_scan(vectors, norms, q, qn, plain_out); });
  VectorPool pool;
  pool.vectors.reserve(entries * kDim);
  for (std::size_t i = 0; i < entries; ++i) {
    pool.ids.push_back("chunk-" + std::to_string(i));
    pool.norms.push_back(pool.push(std::span<const float>(vectors.data() + i * kDim, kDim)));
  }
  std::uint64_t sink = 0;
  const double read1 = median_ms(reps, [&] { sink += read_once(pool.vectors, 1); });
  const double read16 = median_ms(reps, [&] { sink += read_once(pool.vectors, 16); });
  std::printf("  pool bytes read once: %.2f ms on 1 thread, %.2f ms on 16 (%.0f MiB)\n", read1, read16,
              static_cast<double>(pool.vectors.size() * 2) / 1048576.0);
  std::printf("  plain float32 loop, 1 thread: %.2f ms\n", plain);
  // Scoring alone (no change check, no selection), on the same pool.
  for (const char* threads : {"1", "4", "16"}) {
    set_threads(threads);
    const double score = median_ms(reps, [&] {
      if (!VectorCache::score_pool(pool, kDim, q, qn)) std::exit(1);
    });
    std::printf("  scoring alone on %s thread(s): %.2f ms = %.2f x the float32 loop, %.2f x one read on 1 thread\n",
                threads, score, score / plain, score / read1);
  }
  set_threads(nullptr);
  pool = VectorPool();
  std::vector<float>().swap(vectors);
  std::vector<float>().swap(plain_out);
  malloc_trim(0);

  // The cache: a full load from memory.db, then scans through the front door
  // (fingerprint check, scoring, top 42).
  const double rss_before = status_mib("VmRSS");
  VectorCache cache;
  const auto t0 = Clock::now();
  if (!cache.refresh(*conn, 900, kModel)) {
    std::fprintf(stderr, "load failed\n");
    std::exit(1);
  }
  const double load = ms_since(t0);
  const double rss_loaded = status_mib("VmRSS");
  malloc_trim(0);
  const double rss_trimmed = status_mib("VmRSS");
  std::printf("  full load: %.0f ms; resident memory +%.0f MiB after the load (+%.0f MiB once freed pages are "
              "returned), peak resident %.0f MiB\n",
              load, rss_loaded - rss_before, rss_trimmed - rss_before, status_mib("VmHWM"));

  // What every scan pays first: the change check of an unchanged cache
  // (a count and a maximum rowid per table, and the id at the maximum).
  const double check = median_ms(reps, [&] {
    if (!cache.refresh(*conn, 900, kModel)) std::exit(1);
  });
  std::printf("  change check of an unchanged cache: %.2f ms\n", check);

  struct Setting {
    const char* env;
    const char* label;
  };
  for (const Setting& s : {Setting{"1", "1 thread"}, Setting{nullptr, "default threads"},
                           Setting{"8", "8 threads"}, Setting{"16", "16 threads"}}) {
    set_threads(s.env);
    const std::size_t threads = VectorCache::scan_thread_count(entries);
    const double scan = median_ms(reps, [&] {
      auto hits = cache.scan_chunk_vectors(*conn, kModel, q, 42, nullptr);
      if (!hits || hits->hits.size() != 42) std::exit(1);
    });
    const double work = scan - check;
    std::printf("  scan, %s (%zu): %.2f ms = %.2f x the float32 loop, %.2f x one read on 1 thread, %.2f x one "
                "read on 16; without the change check %.2f ms = %.2f x, %.2f x, %.2f x\n",
                s.label, threads, scan, scan / plain, scan / read1, scan / read16, work, work / plain, work / read1,
                work / read16);
  }
  set_threads(nullptr);
  if (sink == 42) std::printf(" ");
  fs::remove(db_path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  const fs::path folder = fs::temp_directory_path() / ("orv-bench-vectors-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::printf("processors: %u\n", std::thread::hardware_concurrency());
  for (std::size_t n : sizes) run(n, folder);
  fs::remove_all(folder);
  return 0;
}
