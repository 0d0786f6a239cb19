// The rows of one source in memory.db: the incremental writer the sync runs
// for every file, and its per-chunk steps (the chunk upsert, the state
// carried from old rows to new ones, question keys, references).
//
// The writer is one BEGIN IMMEDIATE transaction holding the database's lock
// from its first statement to its commit; everything it writes was computed
// before (ids compared, texts embedded, references resolved on disk), so the
// lock is held only for the statements. The per-chunk steps run on a
// connection the caller holds inside that transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/chunker.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::sync {

using chunker::Chunk;

// One citation of a chunk text as `memory_refs` keeps it.
struct ChunkRef {
  std::string kind;  // "section", "plan", "memory", "source", "sha", "issue"
  std::string raw;
  std::optional<std::string> target;
  std::int64_t offset = 0;
  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// The citations of a chunk text with their targets looked up under the
// project folder of `root`. Reads the disk; call it without the lock.
std::vector<ChunkRef> chunk_refs(std::string_view text, const std::filesystem::path& root);

// Everything the writer stores for one chunk, computed before the lock.
struct ChunkWrite {
  Chunk chunk;
  std::optional<std::vector<float>> vector;          // none: no vector row
  std::vector<std::vector<float>> key_vectors;       // one per question key, or none at all
  std::vector<ChunkRef> refs;
};

// The file-level inputs of a write.
struct FileWrite {
  std::string key;
  std::string content_hash;
  std::vector<std::string> stale_ids;  // prior ids the text no longer yields
  std::set<std::string> prior_ids;
  std::vector<ChunkWrite> chunks;      // new or unembedded chunks, in chunk order
  std::optional<std::string> event_time;  // default valid_at
  std::string model;
};

// What one write did.
struct WriteCounts {
  std::uint64_t written = 0;
  std::uint64_t deleted = 0;
  std::uint64_t receipt_rows = 0;
  friend bool operator==(const WriteCounts&, const WriteCounts&) = default;
};

// Deletes the stale chunks (their vectors, keys and references go with
// them), upserts the chunks to write with fresh vectors, re-applies the
// flags they carried, carries pins and the rest of the state from old rows
// to new ids (by id, else by unchanged text hash), writes question keys and
// references, the watermark, and a "source file edited" receipt of
// stale − new rows when positive. One transaction; any failing statement
// rolls it back and is the error.
Result<WriteCounts> replace_file_chunks(db::Database& db, const FileWrite& write);

// The state one row had before a write.
struct PriorChunkRow {
  std::string id;
  std::string hash;
  std::optional<std::int64_t> pinned;
  std::optional<std::int64_t> archived;
  std::optional<std::string> invalid_at;
  std::optional<std::string> invalid_class;
  std::optional<std::string> superseded_at;
  std::optional<std::int64_t> importance;
  std::optional<std::string> review_after;
  std::optional<std::string> created_at;
};

// The rows of `key` "ORDER BY start_line, id"; the first unreadable row
// fails the read.
Result<std::vector<PriorChunkRow>> load_prior_rows(db::Connection& c, std::string_view key);

// A chunk row written in this call: (id, text hash).
struct NewEntry {
  std::string id;
  std::string hash;
};

// Gives each new entry the state of a donor row: the prior row of the same
// id, else the first untaken prior row of the same hash. Rows whose id is in
// `hold_back` are never donors by hash.
Status carry_chunk_state(db::Connection& c, const std::vector<PriorChunkRow>& prior,
                         const std::vector<NewEntry>& entries, const std::set<std::string>& hold_back);

// The host part of a page key: before its first "/", all of it without one.
std::string source_host(std::string_view source_url);

// Writes one chunk row, the writer's per-chunk upsert on its own: inserts
// `chunk` or, on a conflict on its id, replaces path, lines, text, hash,
// `model`, extractor backend, scope and tag while keeping the stored
// principal, project, valid_at and source fields wherever the chunk has
// none; pinned, archived, invalid_at and importance are not written. Then
// stores `vector` (when given and not empty) under `model`. Runs on a
// connection the caller holds, inside its transaction when it has one.
Status upsert_chunk(db::Connection& c, const Chunk& chunk, const std::optional<std::vector<float>>& vector,
                    const std::string& model);

}  // namespace orv::memory::sync
