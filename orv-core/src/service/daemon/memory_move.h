// The one-time move of memory rows from the core file (orv-core.db) into
// memory.db, for installs from before memory had a file of its own. The
// copy only reads the core file, never replaces a row memory.db already
// holds, and leaves `.orv/.memory_migrated` so that it is tried once per
// project. Runs in the daemon's start-up before any other task reads
// memory.db; the writer's lock is taken per statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/row_readers.h"
#include "util/error.h"

namespace orv::sqlite {
class Connection;
}
namespace orv::db {
class Database;
}

namespace orv::daemon {

struct CoreEmbeddingRow {
  std::string chunk_id;
  std::vector<std::byte> embedding;
  std::string model;
  friend bool operator==(const CoreEmbeddingRow&, const CoreEmbeddingRow&) = default;
};

// Every row of the core file's table; the first unreadable row fails the
// whole read.
Result<std::vector<CoreChunkRow>> core_memory_chunks(sqlite::Connection& core);
Result<std::vector<CoreEmbeddingRow>> core_memory_embeddings(sqlite::Connection& core);
Result<std::vector<CoreCacheRow>> core_memory_cache(sqlite::Connection& core);

// INSERT OR IGNORE of one row; the rows changed (0 when the key exists).
Result<std::int64_t> insert_migrated_chunk(sqlite::Connection& memory, const CoreChunkRow& row);
Result<std::int64_t> insert_migrated_embedding(sqlite::Connection& memory,
                                               const CoreEmbeddingRow& row);
Result<std::int64_t> insert_migrated_cache_entry(sqlite::Connection& memory,
                                                 const CoreCacheRow& row);

// Copies the three tables from the core file at `core_path` (opened
// read-only) into `memory`. A table that cannot be read is skipped, a row
// that cannot be inserted too; fails only when the core file cannot be
// opened. Logs "[qo daemon] migrated {} chunks, {} embeddings, {} cache
// entries" (inserted, inserted, read).
Status migrate_memory_from_core_db(const std::filesystem::path& core_path, db::Database& memory);

// The start-up step: unless the marker exists, copies the rows of
// `<root>/orv-core.db` when there is one (with its log lines), then writes
// the marker whatever happened.
void move_memory_rows_once(const std::filesystem::path& root, db::Database& memory);

}  // namespace orv::daemon
