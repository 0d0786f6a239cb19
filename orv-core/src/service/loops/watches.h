// The watches the proactive loops arm (rows of `loop_watches` in
// orv-core.db): the cancel of one armed watch. Thread-safe through the
// Database's lock.
#pragma once

#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::loops::watches {

// Moves the watch `id` from 'armed' to 'cancelled' in one statement, so a
// watch that has fired, was cancelled or superseded (even by another process
// a moment before) keeps its state and every other column. True when a row
// changed; false for any other state or an unknown id; a database error
// (locked, no table) comes back as it is, never retried.
Result<bool> cancel(db::Database& db, std::string_view id);

}  // namespace orv::loops::watches
