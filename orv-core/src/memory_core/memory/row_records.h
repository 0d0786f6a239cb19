// The records that memory commands read from memory.db rows, one reader per
// record taking the row by column position. Readers are driven by
// db::collect_rows (db/rows.h), which stops the whole read at the first row
// that cannot be read; none of them steps or resets the statement itself.
// Pure: call them under the lock of the Database that runs the statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::memory {

// One chunk as `mem get` shows it. A chunk stored without a scope reads
// with none, never as an error.
struct MemoryGetRow {
  std::string id;
  std::string path;
  std::optional<std::string> scope;
  std::string text;
  friend bool operator==(const MemoryGetRow&, const MemoryGetRow&) = default;
};

// One reference of `memory_refs` joined with its chunk, for `mem refs`.
struct MemoryRefRow {
  std::string kind;
  std::string raw;
  std::optional<std::string> target;
  std::string path;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  friend bool operator==(const MemoryRefRow&, const MemoryRefRow&) = default;
};

// A chunk that `mem correct` may supersede.
struct CorrectionCandidate {
  std::string id;
  std::string path;
  std::string text;
  friend bool operator==(const CorrectionCandidate&, const CorrectionCandidate&) = default;
};

// A chunk's id and text, for `mem reindex-refs`.
struct ChunkText {
  std::string id;
  std::string text;
  friend bool operator==(const ChunkText&, const ChunkText&) = default;
};

// The number of chunks stored under one path key.
struct PathChunkCount {
  std::string path;
  std::int64_t count = 0;
  friend bool operator==(const PathChunkCount&, const PathChunkCount&) = default;
};

// A chunk that a command deleted or superseded, as the source-line strip of
// the memory files sees it: its path key (memory files begin "memory/",
// relative to the workspace folder) and its text.
struct RemovedChunk {
  std::string path;
  std::string text;
  friend bool operator==(const RemovedChunk&, const RemovedChunk&) = default;
};

// Columns (id, path, scope, text); scope may be NULL.
Result<MemoryGetRow> read_memory_get_row(const db::Statement& st);
// Columns (kind, raw, target, path, start_line, end_line); target may be NULL.
Result<MemoryRefRow> read_memory_ref_row(const db::Statement& st);
// Columns (id, path, text).
Result<CorrectionCandidate> read_correction_candidate(const db::Statement& st);
// Columns (id, text).
Result<ChunkText> read_chunk_text(const db::Statement& st);
// Columns (path, count).
Result<PathChunkCount> read_path_chunk_count(const db::Statement& st);
// Columns (path, text).
Result<RemovedChunk> read_removed_chunk(const db::Statement& st);

}  // namespace orv::memory
