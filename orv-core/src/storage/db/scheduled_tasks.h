// The records of the scheduler's task table (`scheduled_tasks`) as the
// task operations of Database return them. Plain values that own their
// texts; they hold no link back to the database. Also the connection-level
// steps of two task operations, for callers that join them in one write
// transaction of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::sqlite {
class Connection;
}

namespace orv::db {

// One row as the task listing returns it.
struct ScheduledTask {
  std::int64_t id = 0;
  std::string name;
  std::string schedule;
  std::string schedule_type;
  std::string payload;
  std::int32_t enabled = 0;   // as stored: 1 or 0
  std::int32_t one_shot = 0;  // as stored: 1 or 0
  std::optional<std::string> next_run_at;
  std::optional<std::string> last_run_at;

  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

// A task's schedule text and switch, found by name.
struct TaskSchedule {
  std::string schedule;
  bool enabled = false;

  friend bool operator==(const TaskSchedule&, const TaskSchedule&) = default;
};

struct TaskSummary {
  std::string name;
  std::string schedule;
  bool enabled = false;

  friend bool operator==(const TaskSummary&, const TaskSummary&) = default;
};

// What decides, after a run, whether a task goes or is timed again.
struct TaskRecurrence {
  std::int32_t one_shot = 0;
  std::string schedule;
  std::string schedule_type;

  friend bool operator==(const TaskRecurrence&, const TaskRecurrence&) = default;
};

// The steps below run on the connection as they are, under the Database's
// lock, inside a write transaction the caller opened (db/record_transaction.h).
//
// Adds an enabled task; refused with the no-row error ("Query returned no
// rows") while an enabled task has `name`. A guard that cannot run does not
// stop the insert. The new row's id.
Result<std::int64_t> insert_scheduled_task(sqlite::Connection& c, std::string_view name,
                                           std::string_view schedule,
                                           std::string_view schedule_type,
                                           std::string_view payload_type,
                                           std::string_view payload, bool one_shot,
                                           std::optional<std::string_view> next_run_at,
                                           std::optional<std::string_view> timezone);
// Deletes every row named `name`, enabled or not.
Status delete_tasks_named(sqlite::Connection& c, std::string_view name);

}  // namespace orv::db
