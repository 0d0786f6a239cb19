// A commitment's reminder: the one-shot scheduled task "commitment:<id>"
// ("at <UTC instant>", payload {"loop_id": id}, type "commitment", zone
// "UTC") that the scheduler fires and delivers. It never fires sooner than
// a minute after arming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::commitments {

enum class Armed { kNothing, kArmed };

// The reminder task's name for a loop: "commitment:" and the id.
std::string reminder_task_name(std::int64_t loop_id);

// Arms the reminder of loop `loop_id` due at `due_at` ("%Y-%m-%d %H:%M:%S"
// UTC; nothing arms nothing). The fire instant is the due instant, or the
// present (clock_now()) plus 60 s when that is later. An enabled task of the
// same name already there arms nothing and is no error. Errors: "due_at {}
// is not naive UTC", "arm commitment:{id}: {add error}".
Result<Armed> arm_reminder(db::Database& db, std::int64_t loop_id,
                           std::optional<std::string_view> due_at);

// The same as one step of a write transaction the caller opened on the core
// database's connection (under its lock): the task row stays or goes with
// the rest of that transaction.
Result<Armed> arm_reminder_on(sqlite::Connection& c, std::int64_t loop_id,
                              std::optional<std::string_view> due_at);

}  // namespace orv::commitments
