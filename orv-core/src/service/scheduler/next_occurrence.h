// The step from one run instant of a stored task to the next, in the zone
// the task follows: the executor advances tasks with it and the reminders
// handed ahead to the gateway walk a task's occurrences with it.
// Reentrant; reads the task's zone column on each call.
#pragma once

#include <cstdint>
#include <string_view>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// The run after `after` of task `id` with `schedule` of `kind`, in the zone
// its `timezone` column names (none: UTC; "@user": the person's; a name
// that is no zone: UTC after a warning). A schedule that gives no next run
// writes the scheduler's "cannot compute next run" line and is the error.
Result<user_time::UtcDateTime> next_occurrence_after(db::Database& db, std::int64_t id,
                                                     std::string_view schedule,
                                                     std::string_view kind,
                                                     user_time::UtcDateTime after);

}  // namespace orv::scheduler
