// The overnight auto-update decision the warm worker asks for every 15
// minutes: the pending update record, the busy check, the run and its
// announcement. The decision arrives with the updater's overnight schedule;
// until then a tick decides nothing.
#pragma once

#include <filesystem>

namespace orv::db {
class Database;
}

namespace orv::auto_update_schedule {

// Makes the decision once for the project at `root`; tells the caller
// nothing.
void tick(db::Database& db, const std::filesystem::path& root);

}  // namespace orv::auto_update_schedule
