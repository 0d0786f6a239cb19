// The daemon's OAuth refresh task: every 300 s (the first pass 300 s after
// the start) one pass renews the access tokens about to expire, probes the
// idle remote servers, brings the connection-health ledger up to date and
// reports on standard error. Without a core database it says so once and
// stays idle.
//
// The task runs on a thread of its own; its digest memory belongs to it
// alone, and the database is reached through the shared handle's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "daemon/task_frame.h"

namespace orv::db {
class Database;
}
namespace orv::oauth_handler {
struct DigestState;
}

namespace orv::daemon {

// One pass at `now` (Unix seconds): the sweep (oauth_handler/refresh.h), the
// renewed lifetimes into the ledger and its recompute (an error is a line
// only while DEBUG is set), the idle probe (another recompute when it
// probed any, its error dropped), then the pass report against `digest` at
// the monotonic instant `at`. Never fails.
void oauth_refresh_pass(db::Database& database, std::int64_t now, oauth_handler::DigestState& digest,
                        std::chrono::steady_clock::time_point at);

// The task. With `database`, a pass at every tick of a `period` timer but
// its immediate first, now taken from the system clock; without one, the
// line "[qo daemon] OAuth refresh task disabled (orv-core.db not open)" and
// idleness. Returns only when `clock` ends it.
void oauth_refresh_task(const std::shared_ptr<db::Database>& database, const TaskClock& clock = real_task_clock(),
                        std::chrono::milliseconds period = std::chrono::seconds(300));

}  // namespace orv::daemon
