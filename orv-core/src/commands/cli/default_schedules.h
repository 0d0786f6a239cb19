// The two memory chores every command that opens the core database puts
// into the scheduler when they are missing: compacting MEMORY.md (opt-in)
// and scanning memory for contradictions (opt-out). Neither ever fails the
// command; their lines appear only with DEBUG.
#pragma once

#include <cstdint>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli {

// "memory-compact", "every 1d" or ORV_MEMORY_COMPACT_SCHEDULE, only when
// ORV_ENABLE_MEMORY_COMPACT_SCHEDULE is set and not "false", "no" or "0".
void seed_memory_compact_schedule(db::Database& db);

// The number of scheduled tasks named "memory-contradictions", enabled or
// not, in the core database.
Result<std::int64_t> contradiction_schedule_count(db::Database& db);

// "memory-contradictions", "0 5 * * *" or ORV_CONTRADICTION_SCAN_SCHEDULE,
// unless that variable is "0", "no", "off" or "false"; only when
// contradiction_schedule_count succeeds with 0.
void seed_contradiction_scan_schedule(db::Database& db);

}  // namespace orv::cli
