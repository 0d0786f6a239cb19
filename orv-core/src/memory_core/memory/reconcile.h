// Reconciliation of the facts a daily memory log has just had indexed
// against what memory already holds. This build keeps every new fact as it
// is: nothing is judged, hidden, superseded or scored, so the pass only
// counts the file's new facts (those without an importance yet).
// Thread-safe through the Database's lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::memory::reconcile {

struct ReconcileCounts {
  std::uint64_t added = 0;
  std::uint64_t superseded = 0;
  std::uint64_t duplicates_hidden = 0;
  std::uint64_t scored = 0;
  friend bool operator==(const ReconcileCounts&, const ReconcileCounts&) = default;
};

// The counts for the chunks of `rel_path` (a memory.db path key such as
// "memory/2026-12-19.md"). Fails only when memory.db cannot be read.
Result<ReconcileCounts> reconcile_new_facts(db::Database& db,
                                            const config::memory_config::MemoryConfig& config,
                                            std::string_view rel_path);

}  // namespace orv::memory::reconcile
