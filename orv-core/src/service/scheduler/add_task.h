// Creating a scheduled task from a schedule text ("every 15m", "in 4h",
// "at 09:00", "0 5 * * *"): the kind and stored schedule, the zone text and
// the first run from now (schedule_text.h), then the row
// (Database::add_scheduled_task). Every path that adds a task goes here.
// Reentrant; keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::scheduler {

// Adds the task with its first run computed from now; a name that an
// enabled task holds is refused with "Query returned no rows". Errors
// leave the table unchanged.
Result<std::int64_t> add_task(db::Database& db, std::string_view name,
                              std::string_view schedule_text, std::string_view payload,
                              std::string_view payload_type, bool one_shot,
                              std::optional<std::string_view> timezone);

// add_task as one step of a write transaction the caller opened on the core
// database's connection (under its lock): the row is inserted there, so it
// stays or goes with the rest of the transaction.
Result<std::int64_t> add_task_on(sqlite::Connection& c, std::string_view name,
                                 std::string_view schedule_text, std::string_view payload,
                                 std::string_view payload_type, bool one_shot,
                                 std::optional<std::string_view> timezone);

// Rows named "memory-compact", enabled or not.
Result<std::int64_t> count_memory_compact_tasks(db::Database& db);

}  // namespace orv::scheduler
