// The contradiction queue of memory.db: memory_contradictions (one row per
// pair of chunks that may state incompatible values, never deleted, a pair
// queued at most once) and memory_scan_watermarks (how far each scan lane
// has compared). Statuses: "candidate", "open", "superseded",
// "no_conflict", "kept_import", "kept_native".
//
// Functions taking a Connection run under the caller's Database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::contradictions {

// The slot the near-duplicate passes queue their candidates with.
inline constexpr std::string_view kAutoSlot = "value mismatch (auto)";

// Creates both tables and the status index when missing, then returns
// "open" rows whose slot is exactly the auto slot to "candidate" (a
// conflict is open only once a judge said so), writing one line to
// standard error when it changed any.
Status ensure_tables(db::Connection& c);

// Which chunks one side of the contradiction scan takes, by scope.
enum class ChunkClass { Import, Native, Document, FirstParty };

// "import", "native", "document", "first_party".
std::string_view class_name(ChunkClass cls);
// The SQL condition on `mc.scope` that selects the class.
std::string_view class_condition(ChunkClass cls);
// "<import side>|<native side>", the scan lane's label.
std::string lane_label(ChunkClass import_side, ChunkClass native_side);

// Rows in status "candidate". Each of these takes the lock for its one
// statement.
Result<std::int64_t> count_queued(db::Database& db);
// The lane's scanned_through; nothing when there is no row, it is blank or
// the read fails.
std::optional<std::string> read_watermark(db::Database& db, std::string_view lane);
Status write_watermark(db::Database& db, std::string_view lane, std::string_view scanned_through);

// One row as the scan writes it; absent texts are stored as NULL.
struct QueuedPair {
  std::string import_chunk_id;
  std::string native_chunk_id;
  std::optional<std::string> slot;
  std::optional<std::string> import_value;
  std::optional<std::string> native_value;
  std::string import_text;
  std::string native_text;
  std::optional<std::string> import_scope;
  std::optional<std::string> native_scope;
  double cosine = 0;
  std::string status;
};

// Inserts the row unless its pair exists; the rows inserted, 0 or 1. The
// caller holds the lock.
Result<std::int64_t> insert_pair(db::Connection& c, const QueuedPair& row);

// The scan's two writes, each under the lock for its statement: a judged
// pair with its verdict's status, and an unjudged "candidate" (slot and
// values NULL). Both do nothing when the pair exists.
Status record_judged_pair(db::Database& db, const QueuedPair& row);
Result<std::int64_t> queue_candidate(db::Database& db, QueuedPair row);

}  // namespace orv::memory::contradictions
