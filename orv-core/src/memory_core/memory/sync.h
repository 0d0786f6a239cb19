// The memory file sync: keeps the chunk rows of memory.db in step with the
// person's memory files (<root>/memory/**/*.md) and with the other texts
// that callers index under a path key (scanned notes, library documents).
//
// Every write goes through one incremental writer (memory/sync_rows.h):
// chunks whose id is unchanged keep their rows, vectors, question keys,
// references and state; only new or unembedded chunks are written and only
// vanished ones deleted. A file's rows, its watermark in `memory_files` and
// its removal receipt commit in one BEGIN IMMEDIATE transaction, so a
// process killed at any point leaves each file wholly old or wholly new.
// The full-text rows of `memory_fts` follow in that same transaction, through
// the triggers on memory_chunks: a write costs the rows it touches, never a
// pass over the whole index.
//
// Thread-safety: every call may run on any thread. Each statement or writer
// takes the database's lock for itself only; reading, chunking, embedding
// and the comparison of old and new chunk ids run without it. Diagnostics go
// to standard error, one line each.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/chunker.h"
#include "project/paths.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::sync {

using Vectors = std::vector<std::vector<float>>;

// What the sync asks of the embedding models. `default_embedder` wires the
// process's models (memory/embeddings.h); tests and benchmarks pass their own.
struct Embedder {
  // Whether vectors can be made at all; asked once per indexed file.
  std::function<bool()> usable;
  // Chunk texts, embedded as documents with the active model.
  std::function<Result<Vectors>(std::span<const std::string>)> embed_documents;
  // Question keys, embedded as queries: search compares them with query vectors.
  std::function<Result<Vectors>(std::span<const std::string>)> embed_queries;
  // The model name stamped on every chunk row and vector.
  std::function<std::string()> model_name;
  // The chunk ceiling handed to the chunker.
  std::function<std::size_t()> max_chunk_chars;
};

// The active model of memory/embeddings.h, usable when ONNX Runtime is.
Embedder default_embedder();

// SHA-256 of the text's bytes, 64 lower-case hex digits: a file's watermark.
std::string content_hash(std::string_view text);

// The question keys of all `chunks`, flattened in chunk order, embedded as
// queries in one call; nothing when the chunks have no vectors or the call
// fails (which prints "[memory.sync] question-key embed failed (<error>);
// facts stored unkeyed — keygen backfill will retry").
std::optional<Vectors> embed_question_keys(std::span<const chunker::Chunk> chunks, bool have_vectors,
                                           const Embedder& embedder);

// The chunks of a file that its indexing writes, in input order: each whose
// id is not in `stored` (the ids already stored under the file's path), or is
// there and also in `unembedded` (the stored ids without a vector). Ids are
// compared as exact texts; chunks with equal ids are kept or left out alike,
// never merged. The indexer passes empty sets for lookups that failed, and an
// empty `unembedded` when no vectors can be made.
std::vector<chunker::Chunk> chunks_to_write(std::vector<chunker::Chunk> chunks, const std::set<std::string>& stored,
                                            const std::set<std::string>& unembedded);

// --- Indexing one text ---

enum class IndexOutcome {
  Written,          // rows were written or deleted
  Unchanged,        // nothing had to be written (the watermark may be refreshed)
  EmbeddingFailed,  // the chunk texts could not be embedded; nothing written
};

struct IndexResult {
  IndexOutcome outcome = IndexOutcome::Unchanged;
  std::uint64_t written = 0;   // chunk rows written
  std::uint64_t deleted = 0;   // stale chunk rows deleted
  std::uint64_t produced = 0;  // chunks the text yields (0 when skipped as unchanged)
  friend bool operator==(const IndexResult&, const IndexResult&) = default;
};

// (Re)indexes `text` under `key`: probes the full-text index (repairing it
// when broken), skips a text whose watermark and vectors are current, else
// chunks it, embeds the chunks that need a vector, and writes them through
// the incremental writer. A failed embedding prints "[memory.sync]
// embed_batch failed for <key> (<error>); skipping re-sync to preserve
// existing vectors" and answers EmbeddingFailed with nothing written. Every
// write empties the prompt cache. A database error is the error.
Result<IndexResult> index_file(db::Database& db, const std::filesystem::path& root, std::string_view key,
                               std::string_view text, bool document_mode,
                               const Embedder& embedder = default_embedder());

// index_file over the file <root>/<key>, document mode off. Fails with
// "read <path>: ..." when the file cannot be read and with "<path> is not
// UTF-8 text" when it is not.
Result<IndexResult> index_path(db::Database& db, const std::filesystem::path& root, std::string_view key,
                               const Embedder& embedder = default_embedder());

// index_file in the shape of the scanner's per-file indexer: the chunks
// written, 0 when nothing had to be; a failed embedding is an error.
Result<std::uint64_t> index_file_written(db::Database& db, const std::filesystem::path& root,
                                         std::string_view key, std::string_view text, bool document_mode);

// --- The pass over the memory folder ---

using Clock = std::chrono::steady_clock;

struct SyncOptions {
  // With the process's own models (default_embedder).
  SyncOptions();
  // With another embedder; a program that passes its own never links the
  // process's models.
  explicit SyncOptions(Embedder e);

  Embedder embedder;
  // Called after every listed file, whatever became of it: the watchdog's
  // progress mark.
  std::function<void()> on_file_done;
  // The clock of the progress line (a seam for tests).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The listing of the memory files under a root (a seam for tests).
  std::function<Result<std::vector<project::MemoryFile>>(const std::filesystem::path&)> list_files =
      project::collect_memory_files;
};

struct SyncReport {
  std::uint64_t chunks = 0;   // chunks of every file not skipped as unchanged
  std::uint64_t written = 0;  // chunk rows written
  std::uint64_t files_listed = 0;
  std::uint64_t files_written = 0;
  std::uint64_t files_unchanged = 0;
  std::uint64_t purged_rows = 0;                // chunk rows of vanished files
  std::vector<std::string> bad_files;           // keys skipped as unreadable or not UTF-8
  std::vector<std::string> embedding_failed;    // keys skipped as their embedding failed
  bool purge_skipped = false;                   // the memory folder was missing or unlistable
  // The full-text index took this pass's changes: row by row with the chunk
  // rows when rows were written or purged, rebuilt whole after a repair.
  bool fts_rebuilt = false;
};

// One pass over <root>/memory: full-text probe and repair, the purge of
// vanished files (skipped, with one warning, when the folder is missing or
// cannot be listed), every listed file indexed in listing order (a file that
// cannot be read or is not UTF-8 is named on standard error and skipped, its
// old rows kept; a file whose size, times and inode equal the ones recorded
// with its watermark is counted unchanged without being read, but for a pass
// that repaired the index, which reads and hashes every file), the stat
// records of the files read, in one transaction, the full-text rebuild when
// the index was repaired (every
// other change reaches the index row by row, in the transaction of its chunk
// rows), and the prompt cache emptied. After 2 s it prints "[memory sync]
// indexed {done}/{total} files ({chunks} chunks)" at most every 2 s.
// `MEMORY.md` is not an input. A writer or listing error ends the pass.
Result<SyncReport> sync_workspace(db::Database& db, const std::filesystem::path& root,
                                  const SyncOptions& options = {});

// --- Small operations (each takes the lock for its statement) ---

// What a pass records of a file beside its watermark, so that a later pass
// can tell it unchanged without reading it: its size, modification and
// status-change times (nanoseconds) and inode, as one text. Nothing when the
// file cannot be stat'ed, or when it was modified less than 2 s before `now`
// or after it: a write within the file system's time granularity of the
// recorded one (1 s on some, 2 s on FAT) could leave all of them equal, so
// such a file is read by every pass until it has settled. The status-change
// time cannot be set from user space, so a file rewritten with its size and
// modification time put back still differs; only a change that keeps all
// four (a clock set back, a write to the raw disk) goes unseen, until a pass
// that repairs the index reads every file.
std::optional<std::string> file_stat_record(const std::filesystem::path& path,
                                            std::chrono::system_clock::time_point now);
// Whether `record` is the one stored for `key` together with its current
// watermark and, when the embedder is usable, at least one chunk of the key
// has a vector. A record stored with another watermark (one written since by
// any writer) does not count. Never fails: every failure answers false.
bool stat_unchanged(db::Database& db, std::string_view key, std::string_view record, bool embedder_usable);

struct StatRecord {
  std::string key;
  std::string record;        // file_stat_record of the file as it was read
  std::string content_hash;  // the hash of the text then read
};
// Stores each record beside its key's watermark, in one transaction, where
// the watermark still is the hash it was read with and the record differs.
Status record_file_stats(db::Database& db, std::span<const StatRecord> records);

// Whether the stored watermark of `key` equals `hash` and, when the embedder
// is usable, at least one chunk of the key has a vector. Never fails: every
// failure answers false.
bool file_unchanged(db::Database& db, std::string_view key, std::string_view hash, bool embedder_usable);
// The chunk ids of `key`; rows that fail to read are skipped.
Result<std::set<std::string>> chunk_ids_for_path(db::Database& db, std::string_view key);
// The ids of the key's chunks without a vector.
Result<std::set<std::string>> unembedded_chunk_ids(db::Database& db, std::string_view key);
Status write_file_watermark(db::Database& db, std::string_view key, std::string_view hash);
// Empties `memory_cache`; answers the rows deleted.
Result<std::int64_t> clear_prompt_cache(db::Database& db);

// The file names (not paths) of every "*.md" file under `folder`,
// recursively; folders that cannot be read add nothing.
std::vector<std::string> archived_log_names(const std::filesystem::path& folder);

// Deletes the rows of every non-archived chunk path that is not live and
// begins neither with "scan:" nor with "pinned:": its vectors, chunks and
// watermark, with a "source file gone" receipt, one transaction per path.
// Answers the chunk rows deleted; the first failing statement is the error.
Result<std::uint64_t> purge_missing_files(db::Database& db, const std::set<std::string>& live_keys);

// Creates the index of `memory_chunks.path` when it is missing. Every step
// of the sync looks rows up by path; without the index each lookup reads
// the whole table and a pass over a large folder grows with the square of
// its size. Asked at the start of each pass and each index_file; a failure
// is the error.
Status ensure_path_index(db::Database& db);

// FTS5's own rebuild of `memory_fts` from `memory_chunks`: reads every chunk,
// so it is kept for an index found out of step, never for a routine write.
Status rebuild_fts(db::Database& db);

// A bounded step (about 64 pages written) of merging `memory_fts`'s
// segments into one. Every write through the triggers adds a small segment,
// and a query looks each term up in every segment, so a pass that wrote
// rows takes one step; an index already whole costs nothing.
Status merge_fts(db::Database& db);

// Removes one library document: its vectors, chunks (with a "mem library
// remove" receipt), watermark and `memory_sources` row, in one write
// transaction: all of it or nothing.
Status unindex_library_source(db::Database& db, std::string_view key, std::int64_t source_id);

}  // namespace orv::memory::sync
