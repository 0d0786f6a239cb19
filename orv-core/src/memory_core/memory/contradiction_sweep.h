// The sweep that `mem contradictions judge` runs after judging: open queue
// entries whose chunks are gone, or whose texts are noise (run logs, test
// markers, scanned documents), are closed as "no_conflict".
//
// Takes the Database lock once for the whole call; no SQL transaction, so
// another process may see the queue half swept.
#pragma once

#include <cstdint>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::contradictions {

// The number of open entries closed: first every one whose import or native
// chunk no longer exists (one statement), then each noise entry still open,
// so an entry is counted once. Entries not open are never touched. Fails
// with the database error; entries closed before it stay closed.
Result<std::int64_t> contradictions_sweep_open(db::Database& db);

}  // namespace orv::memory::contradictions
