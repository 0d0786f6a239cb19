// The scheduler's tick: one pass over the scheduled tasks that are due. It
// re-times "@user" tasks after the person's zone changed, stops at the daily
// cap, sweeps crashed holders' lock files, then takes each due row through
// its gates (dependencies, the autonomous approval and lock, its own task
// lock, the still-due re-check, planning, the process limits, two tasks per
// tick) and hands it to its payload kind, which records and re-arms it.
//
// Several ticks may run at once in one process, each on its own thread;
// they exclude each other through the lock files and the still-due check.
// No database lock is held between statements or while a task runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "scheduler/kind.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// What the tick counts outside itself. The worker passes the count of
// running orv-core processes (commands layer); left empty it counts none.
// Assistant sessions default to count_claude_sessions (sessions.h).
struct TickSeams {
  std::function<std::uint32_t()> running_instances;
  std::function<std::uint32_t()> assistant_sessions;
};

// One tick; the number of tasks handed to a payload kind, or the error of
// the due-rows query (or of creating scheduler.lock other than "exists").
// `exe` is the program the kinds start as their children.
Result<std::uint64_t> tick(db::Database& core, const std::filesystem::path& root,
                           const std::filesystem::path& exe, const TickSeams& seams = {});

// The worker's job: the tick with this program's own executable.
Result<std::uint64_t> tick_job(db::Database& core, const std::filesystem::path& root,
                               const TickSeams& seams = {});

// The settings the tick reads at every use.
// ORV_SCHEDULER_MAX_RUNS_PER_DAY: signed 32-bit, 1000 when unset or not a number.
std::int64_t max_runs_per_day();
// ORV_MAX_PROCESSES v gives floor(4v/5), at least 3; 16 when unset or not a number.
std::uint32_t process_limit();
// ORV_MAX_CLAUDE_POOL: 12 when unset or not a number.
std::uint32_t claude_pool_limit();
// ORV_SCHEDULER_TASK_TIMEOUT_SECS: 300 when unset or not a number.
std::uint64_t task_timeout_secs();

// The kind a row goes to, first match wins: "in-process" when the
// effective payload names an in-process job, "heartbeat" for the task
// "orv-heartbeat" or payload type "gateway_chat", then by payload type
// (exact): "skill", "script", "notify", "webhook", "mcp_tool", "skill_run",
// "commitment", "check" (health_check, memory_query); else "command".
std::string_view kind_for(const DueTaskRow& row, std::string_view effective_payload);

}  // namespace orv::scheduler
