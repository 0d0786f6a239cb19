// The records of the scheduler's task table (`scheduled_tasks`) as the
// task operations of Database return them. Plain values that own their
// texts; they hold no link back to the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace orv::db
