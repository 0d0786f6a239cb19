// One round of the scheduler: the scheduled tasks that are due, run once
// under the scheduler's own lock files and caps. The round arrives with the
// scheduler's run loop; until then it runs nothing and prints nothing.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// Blocking. `root` is the project root and `cwd` the folder the tasks run
// in. Callers that only drive rounds may ignore the result.
Status run_due_tasks(db::Database& db, const std::filesystem::path& root,
                     const std::filesystem::path& cwd);

}  // namespace orv::scheduler
