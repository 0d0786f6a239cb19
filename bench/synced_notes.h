// A daemon benchmark's memory.db filled the way a project's is: the
// synthetic notes of bench/word_corpus.h written as bullet files under the
// project's workspace folder and indexed by the sync itself (keyword-only),
// so the chunk rows and the full-text index are in the state the sync
// leaves them, merge steps and all. The files stay, as in a project, and the
// initial sync is recorded, so the daemon started there finds nothing to do.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/memory_meta.h"
#include "memory/embeddings.h"
#include "memory/sync.h"
#include "sqlite/sqlite.h"

namespace orv::bench {

[[noreturn]] inline void synced_notes_die(const std::string& what) {
  std::fprintf(stderr, "synced notes: %s\n", what.c_str());
  std::exit(1);
}

// The vector of the n-th chunk row (in rowid order), as float32 values.
using RowVector = std::function<std::vector<float>(std::size_t row)>;

struct SyncedNotes {
  std::int64_t chunks = 0;
  // Segments of the full-text index once the sync is done.
  std::int64_t fts_segments = 0;
};

// `notes` bullets of 12 to 40 words in files of 50 under
// <project>/.orv/workspace/memory/, synced into <project>/memory.db. With
// `vector`, each chunk row gets an embedding row under `model` too.
inline SyncedNotes sync_notes(const std::filesystem::path& project, std::size_t notes,
                              const std::vector<std::string>& words, const RowVector& vector = {},
                              const std::string& model = "") {
  constexpr std::size_t kPerFile = 50;
  const std::filesystem::path workspace = project / ".orv" / "workspace";
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> length(12, 40);
  auto word = [&] {  // pulls towards the first words
    return words[static_cast<std::size_t>(std::pow(u(rng), 3) * (words.size() - 1))];
  };
  for (std::size_t f = 0; f * kPerFile < notes; ++f) {
    const auto path = workspace / "memory" / ("topic" + std::to_string(f % 20)) / ("n" + std::to_string(f) + ".md");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (std::size_t b = 0; b < kPerFile && f * kPerFile + b < notes; ++b) {
      out << "-";
      for (int w = length(rng); w > 0; --w) out << ' ' << word();
      out << ".\n";
    }
  }

  auto db = orv::db::Database::new_memory((project / "memory.db").string());
  if (!db) synced_notes_die("open: " + db.error().chain());
  orv::memory::sync::Embedder keyword_only;
  keyword_only.usable = [] { return false; };
  keyword_only.model_name = [model] {
    return model.empty() ? orv::memory::embeddings::active_embed_model().model_id : model;
  };
  keyword_only.max_chunk_chars = [] { return std::size_t{600}; };
  auto synced = orv::memory::sync::sync_workspace(**db, workspace, orv::memory::sync::SyncOptions(keyword_only));
  if (!synced) synced_notes_die("sync: " + synced.error().chain());
  if (auto recorded = orv::db::record_initial_sync(**db); !recorded)
    synced_notes_die("record the sync: " + recorded.error().chain());

  SyncedNotes out;
  auto counted = (*db)->with([&](orv::db::Connection& c) -> orv::Status {
    if (vector) {
      auto ids = c.prepare("SELECT id FROM memory_chunks ORDER BY rowid");
      auto put = c.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
      if (!ids) return std::unexpected(ids.error());
      if (!put) return std::unexpected(put.error());
      if (auto r = c.execute_batch("BEGIN"); !r) return r;
      for (std::size_t row = 0;; ++row) {
        auto step = ids->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) break;
        const std::vector<float> v = vector(row);
        (void)put->reset();
        (void)put->bind(1, ids->column_text(0));
        (void)put->bind(2, std::span<const std::byte>(reinterpret_cast<const std::byte*>(v.data()),
                                                      v.size() * sizeof(float)));
        (void)put->bind(3, model);
        if (auto r = put->step(); !r) return std::unexpected(r.error());
      }
      if (auto r = c.execute_batch("COMMIT"); !r) return r;
    }
    auto n = c.query_int("SELECT COUNT(*) FROM memory_chunks");
    if (!n) return std::unexpected(n.error());
    out.chunks = *n;
    // A segment's pages carry its id above the low 37 bits of their rowids.
    auto segments = c.query_int("SELECT COUNT(DISTINCT id >> 37) FROM memory_fts_data WHERE id >> 37 > 0");
    if (!segments) return std::unexpected(segments.error());
    out.fts_segments = *segments;
    return {};
  });
  if (!counted) synced_notes_die("count: " + counted.error().chain());
  return out;
}

}  // namespace orv::bench
