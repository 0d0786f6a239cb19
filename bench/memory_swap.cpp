// What the model swap costs around the model itself: 10k chunks and one
// question key each moved to another model in batches of 256, against
// embedding the same texts alone, in the same calls, in the same run. The
// ratio is the price of the batching, the fetches, the writes in their own
// transactions and the checkpoints.
//
// With ORV_BENCH_TINY_MODEL naming a folder of the tiny test models
// (model.onnx, tokenizer.json, config.json of tests/models/make_models.py)
// and ORT_DYLIB_PATH the ONNX Runtime library, the vectors come from the
// real runner and that model; otherwise from a stand-in (384 floats from
// the text's bytes), and the line says so. Not a test; `make bench` runs
// it, or by hand on an optimised build:
//   cmake --build build/release --target bench_memory_swap
//   ORV_BENCH_TINY_MODEL=<folder> ORT_DYLIB_PATH=<lib> build/release/orv-core/bench_memory_swap
//   [chunks]
// The memory.db goes to a scratch folder under the system's temporary
// folder and is removed at exit.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/keygen.h"
#include "memory/reembed.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
namespace sync = orv::memory::sync;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDim = 384;
constexpr std::size_t kBatch = 256;
constexpr int kRounds = 5;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

using EmbedFn = std::function<orv::Result<sync::Vectors>(std::span<const std::string>)>;

EmbedFn stand_in() {
  return [](std::span<const std::string> texts) -> orv::Result<sync::Vectors> {
    sync::Vectors out;
    out.reserve(texts.size());
    for (const auto& t : texts) {
      std::vector<float> v(kDim, 0.0f);
      for (std::size_t i = 0; i < t.size(); ++i) v[i % kDim] += static_cast<unsigned char>(t[i]);
      out.push_back(std::move(v));
    }
    return out;
  };
}

std::string chunk_text(int i) {
  return "- [DONE] change " + std::to_string(i) +
         " shipped the parser rewrite and wrote down why it mattered";
}
std::string key_text(int i) {
  return "what changed in the parser rewrite number " + std::to_string(i) + "?";
}

orv::db::DatabasePtr make_vault(const fs::path& path, int chunks) {
  auto db = orv::db::Database::new_memory(path.string());
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db.error().chain().c_str());
    std::exit(1);
  }
  const std::string old_vector = orv::memory::keygen::vector_blob(std::vector<float>(kDim, 0.5f));
  auto filled = (*db)->with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = orv::memory::keygen::ensure_key_tables(c); !s) return s;
    if (auto b = c.execute_batch("BEGIN"); !b) return b;
    for (int i = 0; i < chunks; ++i) {
      const std::string id = fmt::format("c{}", i);
      if (auto n = c.execute("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES (?1, "
                             "?2, ?3, 'h', 'old')",
                             id, fmt::format("memory/topic{}.md", i % 50), chunk_text(i));
          !n)
        return orv::fail(n.error());
      auto e = c.prepare(
          "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, 'old')");
      if (!e) return orv::fail(e.error());
      (void)e->bind(1, id);
      (void)e->bind(2, std::as_bytes(std::span(old_vector)));
      if (auto r = e->step(); !r) return orv::fail(r.error());
      auto k = c.prepare(
          "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES (?1, "
          "?2, 'question', ?3, "
          "?4, 'old')");
      if (!k) return orv::fail(k.error());
      (void)k->bind(1, id + "#q0");
      (void)k->bind(2, id);
      (void)k->bind(3, key_text(i));
      (void)k->bind(4, std::as_bytes(std::span(old_vector)));
      if (auto r = k->step(); !r) return orv::fail(r.error());
      if (auto m =
              c.execute("INSERT INTO memory_key_fts (rowid, chunk_id, text) VALUES (?1, ?2, ?3)",
                        c.last_insert_rowid(), id, key_text(i));
          !m)
        return orv::fail(m.error());
    }
    return c.execute_batch("COMMIT");
  });
  if (!filled) {
    std::fprintf(stderr, "fill: %s\n", filled.error().chain().c_str());
    std::exit(1);
  }
  return *db;
}

void back_to_old(orv::db::Database& db) {
  (void)db.with([](orv::db::Connection& c) {
    return c.execute_batch(
        "UPDATE memory_embeddings SET model = 'old'; UPDATE memory_chunk_keys SET model = 'old'");
  });
  (void)db.checkpoint_truncate();
}

}  // namespace

int main(int argc, char** argv) {
  const int chunks = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const fs::path scratch =
      fs::temp_directory_path() / ("orv-bench-swap-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  const auto model = orv::bench::tiny_model(scratch, kDim);
  const EmbedFn embed =
      model ? EmbedFn([&m = *model](std::span<const std::string> t) { return m.embed(t); })
            : stand_in();

  sync::Embedder e;
  e.usable = [] { return true; };
  e.embed_documents = embed;
  e.embed_queries = embed;
  e.model_name = [] { return std::string("new"); };
  e.max_chunk_chars = [] { return std::size_t{600}; };
  orv::memory::reembed::PassOptions options(e);
  options.print = [](const std::string&) {};

  auto db = make_vault(scratch / "memory.db", chunks);
  std::vector<std::string> texts;
  for (int i = 0; i < chunks; ++i) texts.push_back(chunk_text(i));
  for (int i = 0; i < chunks; ++i) texts.push_back(key_text(i));

  std::vector<double> swap_ms, embed_ms;
  for (int round = 0; round < kRounds; ++round) {
    // The baseline: the same texts through the same model in the same batches.
    auto t0 = Clock::now();
    for (std::size_t at = 0; at < texts.size(); at += kBatch) {
      const std::size_t n = std::min(kBatch, texts.size() - at);
      if (auto v = embed(std::span(texts).subspan(at, n)); !v) {
        std::fprintf(stderr, "embed: %s\n", v.error().chain().c_str());
        return 1;
      }
    }
    embed_ms.push_back(ms_since(t0));

    back_to_old(*db);
    t0 = Clock::now();
    auto report = orv::memory::reembed::swap_model(*db, kBatch, 100000, options);
    swap_ms.push_back(ms_since(t0));
    if (!report || report->remaining != 0 ||
        report->chunks_migrated != static_cast<std::uint64_t>(chunks)) {
      std::fprintf(stderr, "swap: %s\n", report ? "did not drain" : report.error().chain().c_str());
      return 1;
    }
  }
  const double s = median(swap_ms), b = median(embed_ms);
  std::printf("model swap of %d chunks and %d keys, batches of %zu, %s (median of %d)\n", chunks,
              chunks, kBatch,
              model ? "tiny model" : "stand-in embedder (ORV_BENCH_TINY_MODEL unset)", kRounds);
  std::printf("  embedding the same texts alone %9.1f ms\n", b);
  std::printf("  swap_model                     %9.1f ms  %6.2fx embedding alone\n", s, s / b);
  db.reset();
  fs::remove_all(scratch);
  return 0;
}
