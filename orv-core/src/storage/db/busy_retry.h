// Waiting out SQLITE_BUSY where SQLite's own busy handler does not: switching
// a file to WAL needs its exclusive lock, and a switch that meets another
// process's switch is answered SQLITE_BUSY at once. Processes that create
// one file together would fail on it.
#pragma once

#include <chrono>
#include <functional>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

// Runs `attempt` and, while it fails with SQLITE_BUSY, again in short
// randomised steps (so that two processes do not keep colliding) until
// `patience` is spent. The last answer is the result.
Status retry_while_busy(std::chrono::milliseconds patience, const std::function<Status()>& attempt);

// "PRAGMA journal_mode = WAL" (its answer read and not used), retried while
// busy for `patience`.
Status switch_to_wal(Connection& c, std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

}  // namespace orv::db
