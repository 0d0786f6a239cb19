// What the semantic skill search costs over 1,000 stored description
// embeddings of width 384, as a ratio against a plain single-threaded
// float32 dot-product loop over the same vectors held in memory: once for
// the whole call (the query embedded by a stand-in model that hands back a
// fixed vector, the active rows read from orv-core.db, scored and ranked)
// and once for the ranking alone over rows already loaded. Medians of the
// repetitions. Not a test; run by hand on an optimised build:
//   cmake --build build/release --target bench_skill_search
//   build/release/orv-core/bench_skill_search [rows]
// The scratch orv-core.db goes under the system's temporary folder and is
// removed at exit.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "skill_proposer/semantic_search.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDim = 384;
constexpr int kReps = 31;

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

// Hands back the same vector for every text, so the timing is the search's.
class FixedEmbedder : public orv::embed_runner::TextEmbedder {
 public:
  explicit FixedEmbedder(std::vector<float> v) : v_(std::move(v)) {}
  orv::Result<std::vector<std::vector<float>>> embed(std::span<const std::string> texts) override {
    return std::vector<std::vector<float>>(texts.size(), v_);
  }
  std::size_t dim() const override { return kDim; }
  void set_input_observer(orv::embed_runner::InputObserver) override {}

 private:
  std::vector<float> v_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const fs::path dir = fs::temp_directory_path() / ("orv-bench-skill-search-" + std::to_string(::getpid()));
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
    // One active registry row and one description embedding per skill, in
    // one transaction; the blob is the floats' own bytes (little-endian here).
    auto filled = (*db)->with([&](orv::db::Connection& c) -> orv::Status {
      if (auto begun = c.execute_batch("BEGIN"); !begun) return begun;
      auto reg = c.prepare("INSERT INTO skills_registry (name, description, file_path, is_active) "
                           "VALUES (?1, ?2, ?3, 1)");
      if (!reg) return orv::fail(reg.error());
      auto emb = c.prepare("INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
                           "VALUES (?1, 'description', ?2, ?3)");
      if (!emb) return orv::fail(emb.error());
      for (std::size_t i = 0; i < rows; ++i) {
        const std::string name = "skill-" + std::to_string(i);
        const std::string text = name + ". Does thing number " + std::to_string(i);
        if (auto b = reg->bind_all(name, text, name + "/SKILL.md"); !b) return b;
        if (auto s = reg->step(); !s) return orv::fail(s.error());
        if (auto r = reg->reset(); !r) return r;
        const auto* bytes = reinterpret_cast<const std::byte*>(vectors[i].data());
        if (auto b = emb->bind_all(name, text); !b) return b;
        if (auto b = emb->bind(3, std::span<const std::byte>(bytes, kDim * sizeof(float))); !b) return b;
        if (auto s = emb->step(); !s) return orv::fail(s.error());
        if (auto r = emb->reset(); !r) return r;
      }
      return c.execute_batch("COMMIT");
    });
    if (!filled) {
      std::fprintf(stderr, "fill: %s\n", filled.error().chain().c_str());
      code = 1;
    }
    const std::vector<float> query = unit_vector(rng);
    orv::memory::embeddings::set_embedder_loader(
        [&query](const orv::embed_runner::ModelSpec&, const orv::embed_runner::LoadSettings&)
            -> orv::Result<std::unique_ptr<orv::embed_runner::TextEmbedder>> {
          return std::make_unique<FixedEmbedder>(query);
        });
    auto loaded = code == 0 ? orv::skill_proposer::active_skill_embeddings(**db)
                            : orv::Result<std::vector<orv::skill_proposer::SkillEmbeddingRow>>{};
    if (code == 0 && (!loaded || loaded->size() != rows)) {
      std::fprintf(stderr, "load gave %zu rows\n", loaded ? loaded->size() : 0);
      code = 1;
    }
    if (code == 0) {
      volatile float sink = 0;
      const double plain = orv::bench::median_ms(kReps, [&] {
        float best = -2;
        for (const auto& v : vectors) {
          float dot = 0;
          for (std::size_t k = 0; k < kDim; ++k) dot += v[k] * query[k];
          best = std::max(best, dot);
        }
        sink = best;
      });
      (void)sink;
      std::size_t found = 0;
      const double whole = orv::bench::median_ms(kReps, [&] {
        auto hits = orv::skill_proposer::semantic_skill_search(**db, "ship the weekly report", 5);
        found = hits ? hits->size() : 0;
      });
      const double ranking = orv::bench::median_ms(kReps, [&] {
        found = orv::skill_proposer::rank_skill_embeddings(query, *loaded, 5).size();
      });
      if (found != 5) {
        std::fprintf(stderr, "search gave %zu matches\n", found);
        code = 1;
      }
      std::printf("semantic skill search over %zu vectors of %zu floats (median of %d)\n", rows, kDim, kReps);
      std::printf("  plain dot-product loop      %8.3f ms\n", plain);
      std::printf("  semantic_skill_search       %8.3f ms  (%.1fx the loop)\n", whole, whole / plain);
      std::printf("  ranking of loaded rows      %8.3f ms  (%.1fx the loop)\n", ranking, ranking / plain);
    }
    orv::memory::embeddings::set_embedder_loader({});
  }
  fs::remove_all(dir);
  return code;
}
