// The overnight auto-update decision the warm worker asks for every 15
// minutes: the pending update record, the busy check, the run and its
// announcement. The decision arrives with the updater's overnight schedule;
// until then a tick decides nothing. Also the gateway health check the
// after-update message waits on.
#pragma once

#include <filesystem>

#include "project/root.h"

namespace orv::db {
class Database;
}

namespace orv::auto_update_schedule {

// Makes the decision once for the project at `root`; tells the caller
// nothing.
void tick(db::Database& db, const std::filesystem::path& root);

// Whether the gateway of `root` (gateway::base_url) answers GET "/health"
// with a 2xx status within 5 seconds; every failure is false. Loopback
// only, no proxy, no redirects; the body is not read.
bool gateway_healthy(const project::Root& root);

}  // namespace orv::auto_update_schedule
