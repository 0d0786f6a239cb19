// What the memory file sync costs, for memory folders of 10k and 100k
// bullets (100 bullets a file), as ratios against bounds measured in the
// same run:
//   - a plain bulk insert of the same chunk rows (chunked beforehand) through
//     the same FTS5 triggers, in one transaction (with the same vectors for
//     the pass that embeds);
//   - reading and hashing every file, what a re-sync did before it kept each
//     file's size, times and inode beside its watermark (it now reads only
//     the files whose record moved);
//   - for one changed file, inserting that file's chunks alone: the file's
//     rows deleted beforehand (not timed), then its chunks, chunked
//     beforehand, inserted into the same tables of the same memory.db in one
//     transaction.
// Passes: from scratch keyword-only, from scratch with vectors, and the
// re-index of one file of the keyword-only folder with one bullet changed,
// both as the pass over the whole folder and as the one-file entry point
// (`index_path`, what a flush runs). Each re-index round edits another
// bullet; the rounds alternate with the floor (the order swapped every
// round) and the report gives the medians, the p99s (nearest rank) and
// their ratios. The vectors of the pass "with vectors" come from a stand-in
// embedder (384 floats from the text's bytes), so it measures what the sync
// adds around a model; with ORV_BENCH_TINY_MODEL naming a folder of the tiny
// test models (model.onnx, tokenizer.json, config.json of
// tests/models/make_models.py) and ORT_DYLIB_PATH the ONNX Runtime library,
// one more pass embeds through the real runner and that model. Not a test;
// `make bench` runs it, or by hand on an optimised build:
//   cmake --build build/release --target bench_memory_sync
//   ORV_BENCH_TINY_MODEL=<folder> ORT_DYLIB_PATH=<lib> build/release/orv-core/bench_memory_sync [bullets...]
// The folders and memory.db files go to a scratch folder under the system's
// temporary folder and are removed at exit.
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// Nearest rank.
double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(t.size())));
  return t[std::min(at == 0 ? 0 : at - 1, t.size() - 1)];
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

// Writes the folder: <root>/memory/<topic>/notes<k>.md. The files are dated
// an hour back, as a folder written before the session is: a pass trusts
// what it records of a file only once its modification time lies 2 s back.
std::vector<fs::path> make_folder(const fs::path& root, int bullets) {
  std::vector<fs::path> files;
  for (int f = 0; f * kBulletsPerFile < bullets; ++f) {
    const fs::path p = root / "memory" / ("topic" + std::to_string(f % 10)) / ("notes" + std::to_string(f) + ".md");
    fs::create_directories(p.parent_path());
    {
      std::ofstream out(p, std::ios::binary);
      for (int b = 0; b < kBulletsPerFile && f * kBulletsPerFile + b < bullets; ++b) out << bullet(f, b, 0);
    }
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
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

using Chunks = std::vector<orv::memory::chunker::Chunk>;

Chunks chunks_of(const fs::path& root, const fs::path& file) {
  const std::string key = fs::relative(file, root).generic_string();
  auto text = orv::util::read_file(file);
  return orv::memory::chunker::chunk_document(key, *text, false, kCeiling);
}

// The chunk rows (and their vectors, when given) in one transaction.
orv::Status insert_chunks(orv::sqlite::Connection& c, const Chunks& chunks,
                          const std::vector<std::vector<float>>* vecs) {
  if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return b;
  auto ins = c.prepare(
      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'bench-model', ?7, ?8)");
  auto vec = c.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, 'bench-model')");
  if (!ins || !vec) {
    (void)c.execute_batch("ROLLBACK");
    return orv::fail("prepare");
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& ch = chunks[i];
    (void)ins->reset();
    (void)ins->bind_all(ch.id, ch.path, static_cast<std::int64_t>(ch.start_line),
                        static_cast<std::int64_t>(ch.end_line), ch.text, ch.hash, ch.scope, ch.chunk_tag);
    if (auto r = ins->step(); !r) {
      (void)c.execute_batch("ROLLBACK");
      return orv::fail(r.error());
    }
    if (vecs) {
      (void)vec->reset();
      (void)vec->bind_all(ch.id, std::as_bytes(std::span<const float>((*vecs)[i])));
      if (auto r = vec->step(); !r) {
        (void)c.execute_batch("ROLLBACK");
        return orv::fail(r.error());
      }
    }
  }
  return c.execute_batch("COMMIT");
}

// The bound: the same rows, chunked beforehand, in one transaction.
double bulk_insert(const fs::path& db_path, const fs::path& root, const std::vector<fs::path>& files, bool vectors) {
  Chunks chunks;
  for (const auto& p : files) {
    auto more = chunks_of(root, p);
    chunks.insert(chunks.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::vector<std::vector<float>> vecs;
  if (vectors) {
    for (const auto& c : chunks) vecs.push_back(text_vector(c.text));
  }
  auto db = fresh_db(db_path);
  (void)sync::ensure_path_index(*db);  // the table as the sync keeps it
  const auto t0 = Clock::now();
  auto st = db->with([&](orv::sqlite::Connection& c) { return insert_chunks(c, chunks, vectors ? &vecs : nullptr); });
  const double ms = ms_since(t0);
  if (!st) std::fprintf(stderr, "bulk insert: %s\n", st.error().chain().c_str());
  return ms;
}

// The floor of re-indexing `file`: its rows deleted (not timed), then its
// current chunks inserted alone. Leaves the rows the sync would have left.
double insert_file_alone(orv::db::Database& db, const fs::path& root, const fs::path& file) {
  const Chunks chunks = chunks_of(root, file);
  const std::string key = fs::relative(file, root).generic_string();
  auto cleared = db.with([&](orv::sqlite::Connection& c) -> orv::Status {
    auto r = c.execute("DELETE FROM memory_chunks WHERE path = ?1", key);
    if (!r) return orv::fail(r.error());
    return {};
  });
  if (!cleared) std::fprintf(stderr, "floor delete: %s\n", cleared.error().chain().c_str());
  const auto t0 = Clock::now();
  auto st = db.with([&](orv::sqlite::Connection& c) { return insert_chunks(c, chunks, nullptr); });
  const double ms = ms_since(t0);
  if (!st) std::fprintf(stderr, "floor insert: %s\n", st.error().chain().c_str());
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

  // One bullet of the middle file changed per round, another one each time.
  const std::size_t middle = files.size() / 2;
  const fs::path& target = files[middle];
  const std::string target_key = fs::relative(target, root).generic_string();
  std::vector<int> versions(kBulletsPerFile, 0);
  int next_bullet = 0;
  auto edit = [&] {
    const int b = next_bullet++ % kBulletsPerFile;
    auto text = *orv::util::read_file(target);
    const std::string old_line = bullet(static_cast<int>(middle), b, versions[b]);
    const std::string new_line = bullet(static_cast<int>(middle), b, ++versions[b]);
    text.replace(text.find(old_line), old_line.size(), new_line);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
  };
  const sync::Embedder keyword_only = embedder(false);
  auto index_one = [&] {
    const auto t0 = Clock::now();
    auto r = sync::index_path(*db, root, target_key, keyword_only);
    const double ms = ms_since(t0);
    if (!r) std::fprintf(stderr, "index_path: %s\n", r.error().chain().c_str());
    return ms;
  };

  // Fewer rounds on the large folder, where a round before the incremental
  // index cost over half a second.
  const int rounds = bullets >= 100'000 ? 41 : 101;
  std::vector<double> resync, single, floor;
  for (int round = 0; round < rounds; ++round) {
    for (std::vector<double>* series : {&resync, &single}) {
      auto ours = [&] {
        edit();
        return series == &resync ? pass(*db, root, false) : index_one();
      };
      if (round % 2 == 1) floor.push_back(insert_file_alone(*db, root, target));
      series->push_back(ours());
      if (round % 2 == 0) floor.push_back(insert_file_alone(*db, root, target));
    }
  }
  const double resync_ms = median(resync);
  // The index answers as its rebuild would after every round: FTS5's own check.
  auto checked = db->with([](orv::sqlite::Connection& c) {
    return c.execute_batch("INSERT INTO memory_fts(memory_fts, rank) VALUES('integrity-check', 1)");
  });

  // What the full-text rebuild costs on this folder (the repair path's).
  std::vector<double> rebuild;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    (void)sync::rebuild_fts(*db);
    rebuild.push_back(ms_since(t0));
  }
  const double rebuild_ms = median(rebuild);

  auto line = [&](const char* what, const std::vector<double>& ours) {
    const double m = median(ours), p = quantile(ours, 0.99);
    const double fm = median(floor), fp = quantile(floor, 0.99);
    std::printf("  %-31s median %8.2f ms  p99 %8.2f ms | floor median %7.2f ms  p99 %7.2f ms | ratio median %6.2fx  "
                "p99 %6.2fx\n",
                what, m, p, fm, fp, m / fm, p / fp);
  };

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
  std::printf("  full-text rebuild               %9.1f ms\n", rebuild_ms);
  std::printf("  one changed file (%zu chunks) against inserting its chunks alone, %d rounds:\n",
              chunks_of(root, target).size(), rounds);
  line("re-sync of the folder", resync);
  line("index_path of the file", single);
  if (!checked) std::printf("  full-text integrity check FAILED: %s\n", checked.error().chain().c_str());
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
