// What the semantic tool search costs over 20,000 stored intent embeddings
// of width 384, as a ratio against a plain single-threaded float32
// dot-product loop over the same vectors held in memory: once for the whole
// call (the rows read from orv-core.db, scored, kept per tool, ranked) and
// once for the ranking alone over rows already loaded. Medians of the
// repetitions. Not a test; run by hand on an optimised build:
//   cmake --build build/release --target bench_semantic_tool_matches
//   build/release/orv-core/bench_semantic_tool_matches [rows]
// The scratch orv-core.db goes under the system's temporary folder and is
// removed at exit.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/rows_core.h"
#include "router_v2/semantic_matches.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDim = 384;

double median_ms(int reps, const std::function<void()>& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::vector<float> unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(kDim);
  double sum = 0;
  for (float& x : v) {
    x = normal(rng);
    sum += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const fs::path dir = fs::temp_directory_path() / ("orv-bench-semantic-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int code = 0;
  {
    auto db = orv::db::Database::new_((dir / "orv-core.db").string());
    if (!db) {
      std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
      fs::remove_all(dir);
      return 1;
    }
    std::mt19937 rng(42);
    std::vector<std::vector<float>> vectors;
    vectors.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) vectors.push_back(unit_vector(rng));
    // One transaction for the whole fill; the blob is the floats' own bytes
    // (little-endian here), as insert_intent_embedding stores them. Ten rows
    // per tool, fifty tools per server, none of the servers registered.
    auto filled = (*db)->with([&](orv::db::Connection& c) -> orv::Status {
      if (auto begun = c.execute_batch("BEGIN"); !begun) return begun;
      auto st = c.prepare(
          "INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) "
          "VALUES (?1, ?2, 'description', ?3, ?4)");
      if (!st) return orv::fail(st.error());
      for (std::size_t i = 0; i < rows; ++i) {
        const auto* bytes = reinterpret_cast<const std::byte*>(vectors[i].data());
        auto bound = st->bind_all("bench-" + std::to_string(i / 500), "tool_" + std::to_string(i / 10),
                                  "text " + std::to_string(i));
        if (!bound) return bound;
        if (auto b = st->bind(4, std::span<const std::byte>(bytes, kDim * sizeof(float))); !b) return b;
        if (auto stepped = st->step(); !stepped) return orv::fail(stepped.error());
        if (auto r = st->reset(); !r) return r;
      }
      return c.execute_batch("COMMIT");
    });
    if (!filled) {
      std::fprintf(stderr, "fill: %s\n", filled.error().chain().c_str());
      code = 1;
    }
    if (code == 0) {
      const std::vector<float> query = unit_vector(rng);
      auto loaded = (*db)->load_intent_embeddings();
      if (!loaded || loaded->size() != rows) {
        std::fprintf(stderr, "load gave %zu rows\n", loaded ? loaded->size() : 0);
        code = 1;
      } else {
        volatile float sink = 0;
        const double plain = median_ms(15, [&] {
          float best = -2;
          for (const auto& v : vectors) {
            float dot = 0;
            for (std::size_t k = 0; k < kDim; ++k) dot += v[k] * query[k];
            best = std::max(best, dot);
          }
          sink = best;
        });
        const double ranked = median_ms(15, [&] {
          auto m = orv::router_v2::rank_tool_matches(*loaded, query, -1.0f, 8);
          sink = m.empty() ? 0 : m.front().score;
        });
        const double full = median_ms(7, [&] {
          auto m = orv::router_v2::semantic_tool_matches(**db, query, -1.0f, 8);
          sink = m && !m->empty() ? m->front().score : 0;
        });
        (void)sink;
        std::printf("semantic_tool_matches over %zu vectors of width %zu (median ms)\n", rows, kDim);
        std::printf("  plain dot-product loop (in memory, 1 thread): %8.3f ms\n", plain);
        std::printf("  rank_tool_matches (rows loaded):              %8.3f ms  ratio %.2fx\n", ranked, ranked / plain);
        std::printf("  semantic_tool_matches (read from orv-core.db): %7.3f ms  ratio %.2fx\n", full, full / plain);
      }
    }
  }
  fs::remove_all(dir);
  return code;
}
