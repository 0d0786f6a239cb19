// Facts memory.db keeps about itself, one row each in `memory_meta`: so far
// whether the daemon's first sync of the memory folder ran to its end. Each
// call takes the database's lock for its one statement.
#pragma once

#include "util/error.h"

namespace orv::db {

class Database;

// Whether the first sync of the memory folder was recorded as complete in
// this file.
Result<bool> initial_sync_recorded(Database& memory);

// Records that the first sync ran to its end (with the time, UTC); a
// second record replaces the first.
Status record_initial_sync(Database& memory);

}  // namespace orv::db
