// What the memory file sync costs, for memory folders of 10k and 100k
// bullets (100 bullets a file), as ratios against two bounds measured in the
// same run:
//   - a plain bulk insert of the same chunk rows (chunked beforehand) through
//     the same FTS5 triggers, in one transaction (with the same vectors for
//     the pass that embeds);
//   - reading and hashing every file, the least a re-sync must do.
// Passes: from scratch keyword-only, from scratch with vectors, and a re-sync
// of the keyword-only folder with one bullet of one file changed. The
// vectors of the pass "with vectors" come from a stand-in embedder (384
// floats from the text's bytes), so it measures what the sync adds around a
// model; with ORV_BENCH_TINY_MODEL naming a folder of the tiny test models
// (model.onnx, tokenizer.json, config.json of tests/models/make_models.py)
// and ORT_DYLIB_PATH the ONNX Runtime library, one more pass embeds through
// the real runner and that model. Not a test; `make bench` runs it, or by
// hand on an optimised build:
//   cmake --build build/release --target bench_memory_sync
//   ORV_BENCH_TINY_MODEL=<folder> ORT_DYLIB_PATH=<lib> build/release/orv-core/bench_memory_sync [bullets...]
// The folders and memory.db files go to a scratch folder under the system's
// temporary folder and are removed at exit.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/chunker.h"
#include "memory/sync.h"
#include "sqlite/sqlite.h"
#include "util/file.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
namespace sync = orv::memory::sync;
using Clock = std::chrono::steady_clock;

constexpr int kBulletsPerFile = 100;
constexpr std::size_t kDim = 384;
constexpr std::size_t kCeiling = 600;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::vector<float> text_vector(const std::string& text) {
  std::vector<float> v(kDim, 0.0f);
  for (std::size_t i = 0; i < text.size(); ++i) v[i % kDim] += static_cast<unsigned char>(text[i]);
  return v;
}

sync::Embedder embedder(bool vectors) {
  sync::Embedder e;
  e.usable = [vectors] { return vectors; };
  auto embed = [](std::span<const std::string> texts) -> orv::Result<sync::Vectors> {
    sync::Vectors out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(text_vector(t));
    return out;
  };
  e.embed_documents = embed;
  e.embed_queries = embed;
  e.model_name = [] { return std::string("bench-model"); };
  e.max_chunk_chars = [] { return kCeiling; };
  return e;
}

sync::Embedder model_embedder(orv::embed_runner::TextEmbedder& model) {
  sync::Embedder e = embedder(true);
  auto embed = [&model](std::span<const std::string> texts) -> orv::Result<sync::Vectors> {
    return model.embed(texts);
  };
  e.embed_documents = embed;
  e.embed_queries = embed;
  return e;
}

std::string bullet(int file, int n, int version) {
  return "- [DONE] f" + std::to_string(file) + "b" + std::to_string(n) + "v" + std::to_string(version) +
         " shipped the parser change and wrote down why it mattered for the index\n";
}

// Writes the folder: <root>/memory/<topic>/notes<k>.md.
std::vector<fs::path> make_folder(const fs::path& root, int bullets) {
  std::vector<fs::path> files;
  for (int f = 0; f * kBulletsPerFile < bullets; ++f) {
    const fs::path p = root / "memory" / ("topic" + std::to_string(f % 10)) / ("notes" + std::to_string(f) + ".md");
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (int b = 0; b < kBulletsPerFile && f * kBulletsPerFile + b < bullets; ++b) out << bullet(f, b, 0);
    files.push_back(p);
  }
  return files;
}

orv::db::DatabasePtr fresh_db(const fs::path& path) {
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  auto db = orv::db::Database::new_memory(path.string());
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db.error().chain().c_str());
    std::exit(1);
  }
  return *db;
}

double read_and_hash(const std::vector<fs::path>& files) {
  const auto t0 = Clock::now();
  std::size_t sink = 0;
  for (const auto& p : files) {
    auto text = orv::util::read_file(p);
    if (text) sink += sync::content_hash(*text).size();
  }
  const double ms = ms_since(t0);
  if (sink == 1) std::puts("");
  return ms;
}

// The bound: the same rows, chunked beforehand, in one transaction.
double bulk_insert(const fs::path& db_path, const fs::path& root, const std::vector<fs::path>& files, bool vectors) {
  std::vector<orv::memory::chunker::Chunk> chunks;
  for (const auto& p : files) {
    const std::string key = fs::relative(p, root).generic_string();
    auto text = orv::util::read_file(p);
    auto more = orv::memory::chunker::chunk_document(key, *text, false, kCeiling);
    chunks.insert(chunks.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::vector<std::vector<float>> vecs;
  if (vectors) {
    for (const auto& c : chunks) vecs.push_back(text_vector(c.text));
  }
  auto db = fresh_db(db_path);
  (void)sync::ensure_path_index(*db);  // the table as the sync keeps it
  const auto t0 = Clock::now();
  auto st = db->with([&](orv::sqlite::Connection& c) -> orv::Status {
    if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return b;
    auto ins = c.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'bench-model', ?7, ?8)");
    auto vec = c.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, 'bench-model')");
    if (!ins || !vec) return orv::fail("prepare");
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& ch = chunks[i];
      (void)ins->reset();
      (void)ins->bind_all(ch.id, ch.path, static_cast<std::int64_t>(ch.start_line),
                          static_cast<std::int64_t>(ch.end_line), ch.text, ch.hash, ch.scope, ch.chunk_tag);
      if (auto r = ins->step(); !r) return orv::fail(r.error());
      if (vectors) {
        (void)vec->reset();
        (void)vec->bind_all(ch.id, std::as_bytes(std::span<const float>(vecs[i])));
        if (auto r = vec->step(); !r) return orv::fail(r.error());
      }
    }
    return c.execute_batch("COMMIT");
  });
  const double ms = ms_since(t0);
  if (!st) std::fprintf(stderr, "bulk insert: %s\n", st.error().chain().c_str());
  return ms;
}

double pass(orv::db::Database& db, const fs::path& root, const sync::Embedder& e) {
  const sync::SyncOptions options(e);
  const auto t0 = Clock::now();
  auto r = sync::sync_workspace(db, root, options);
  const double ms = ms_since(t0);
  if (!r) std::fprintf(stderr, "sync: %s\n", r.error().chain().c_str());
  return ms;
}
double pass(orv::db::Database& db, const fs::path& root, bool vectors) { return pass(db, root, embedder(vectors)); }

void run(const fs::path& scratch, int bullets, orv::embed_runner::TextEmbedder* model) {
  const fs::path root = scratch / ("ws" + std::to_string(bullets));
  const std::vector<fs::path> files = make_folder(root, bullets);
  const fs::path db_path = scratch / "memory.db";

  std::vector<double> hashing;
  for (int i = 0; i < 5; ++i) hashing.push_back(read_and_hash(files));
  const double hash_ms = median(hashing);
  const double bulk_ms = bulk_insert(db_path, root, files, false);
  const double bulk_vec_ms = bulk_insert(db_path, root, files, true);

  auto vec_db = fresh_db(db_path);
  const double scratch_vec_ms = pass(*vec_db, root, true);
  vec_db.reset();
  double scratch_model_ms = 0;
  if (model) {
    auto model_db = fresh_db(db_path);
    scratch_model_ms = pass(*model_db, root, model_embedder(*model));
  }
  auto db = fresh_db(db_path);
  const double scratch_ms = pass(*db, root, false);

  // One bullet of one file changed, a different one each time.
  std::vector<double> resync;
  for (int i = 1; i <= 5; ++i) {
    const fs::path& target = files[files.size() / 2];
    auto text = *orv::util::read_file(target);
    const std::string old_line = bullet(static_cast<int>(files.size() / 2), i, 0);
    text.replace(text.find(old_line), old_line.size(), bullet(static_cast<int>(files.size() / 2), i, 1));
    std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    resync.push_back(pass(*db, root, false));
  }
  const double resync_ms = median(resync);
  // The share of the re-sync that the end-of-pass full-text rebuild takes.
  std::vector<double> rebuild;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    (void)sync::rebuild_fts(*db);
    rebuild.push_back(ms_since(t0));
  }
  const double rebuild_ms = median(rebuild);

  std::printf("%d bullets in %zu files\n", bullets, files.size());
  std::printf("  read and hash every file        %9.1f ms\n", hash_ms);
  std::printf("  bulk insert, rows only          %9.1f ms\n", bulk_ms);
  std::printf("  bulk insert, rows and vectors   %9.1f ms\n", bulk_vec_ms);
  std::printf("  sync from scratch, keyword-only %9.1f ms  %6.2fx bulk insert\n", scratch_ms, scratch_ms / bulk_ms);
  std::printf("  sync from scratch, with vectors %9.1f ms  %6.2fx bulk insert with vectors\n", scratch_vec_ms,
              scratch_vec_ms / bulk_vec_ms);
  if (model)
    std::printf("  sync from scratch, tiny model   %9.1f ms  %6.2fx bulk insert with vectors\n", scratch_model_ms,
                scratch_model_ms / bulk_vec_ms);
  std::printf("  re-sync, one file changed       %9.1f ms  %6.2fx read and hash\n", resync_ms, resync_ms / hash_ms);
  std::printf("    of which the full-text rebuild %8.1f ms\n", rebuild_ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10'000, 100'000};
  const fs::path scratch = fs::temp_directory_path() / ("orv-bench-sync-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  const auto model = orv::bench::tiny_model(scratch, kDim);
  for (int n : sizes) run(scratch, n, model.get());
  fs::remove_all(scratch);
  return 0;
}
