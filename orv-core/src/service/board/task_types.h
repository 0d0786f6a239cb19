// The task statuses and run outcomes of the board, with their stored texts,
// and the inputs and hits of task creation, update, listing and search
// (BoardDatabase, board_database.h). Plain values; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::board {

// A task's status, stored in tasks.status as its text (task_status_text).
enum class TaskStatus : int {
  Plan,
  Triage,
  Todo,
  Ready,
  Running,
  Blocked,
  Done,
  Archived,
  PendingApproval,
};

// Every status, in declaration order.
inline constexpr std::array<TaskStatus, 9> kTaskStatuses = {
    TaskStatus::Plan,    TaskStatus::Triage,  TaskStatus::Todo,
    TaskStatus::Ready,   TaskStatus::Running, TaskStatus::Blocked,
    TaskStatus::Done,    TaskStatus::Archived, TaskStatus::PendingApproval,
};

// "plan", "triage", "todo", "ready", "running", "blocked", "done",
// "archived", "pending_approval".
std::string_view task_status_text(TaskStatus status);
// The status whose text is exactly `text`; nothing for any other text.
std::optional<TaskStatus> parse_task_status(std::string_view text);

// How a run ended, stored in task_runs.outcome as its text.
enum class RunOutcome : int {
  Completed,
  Blocked,
  Crashed,
  TimedOut,
  SpawnFailed,
  GaveUp,
  Reclaimed,
  BudgetExceeded,
};

inline constexpr std::array<RunOutcome, 8> kRunOutcomes = {
    RunOutcome::Completed,   RunOutcome::Blocked, RunOutcome::Crashed,
    RunOutcome::TimedOut,    RunOutcome::SpawnFailed, RunOutcome::GaveUp,
    RunOutcome::Reclaimed,   RunOutcome::BudgetExceeded,
};

// "completed", "blocked", "crashed", "timed_out", "spawn_failed", "gave_up",
// "reclaimed", "budget_exceeded".
std::string_view run_outcome_text(RunOutcome outcome);
std::optional<RunOutcome> parse_run_outcome(std::string_view text);

// The time a claim lives without a heartbeat, in seconds: a heartbeat of a
// running, claimed task moves its expiry to now plus this.
inline constexpr std::int64_t kClaimTtlSeconds = 900;

// A task to create. Absent optional fields take the store's defaults:
// priority 50, workspace "scratch", board "default", tenant "self", the
// others NULL. `actor` is the actor of the "created" event.
struct NewTask {
  std::string title;
  std::optional<std::string> body;
  TaskStatus status = TaskStatus::Ready;
  std::optional<std::string> assignee;
  std::optional<std::int64_t> priority;
  std::optional<std::string> workspace;
  std::optional<std::string> skills_json;
  std::optional<std::int64_t> max_runtime_seconds;
  std::optional<std::int64_t> max_retries;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> model_override;
  std::optional<std::string> created_by_principal_id;
  std::optional<std::string> source_conversation_id;
  std::optional<std::string> source_channel;
  std::optional<std::string> workflow_template_id;
  std::optional<std::string> current_step_key;
  std::optional<std::string> board_id;
  std::optional<std::string> tenant_id;
  std::string actor;
};

// A change of a task's descriptive fields. An absent field leaves its column
// alone; for the clearable ones an engaged empty optional stores NULL.
struct TaskPatch {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::int64_t> priority;
  std::optional<std::optional<std::string>> assignee;
  std::optional<std::optional<std::int64_t>> max_runtime_seconds;
  std::optional<std::optional<std::string>> skills_json;
};

// The filter of the task listing. No limit lists at most 100 tasks;
// archived tasks are left out unless asked for or named in `statuses`.
struct TaskListFilter {
  std::optional<std::int64_t> limit;
  std::optional<std::string> board_id;
  std::optional<std::vector<std::string>> statuses;
  std::optional<std::string> assignee;
  std::optional<std::string> tenant_id;
  bool include_archived = false;
};

// One hit of the full-text task search; a lower score is a better match.
struct TaskSearchHit {
  std::string id;
  std::string title;
  std::string status;
  std::optional<std::string> assignee;
  std::int64_t priority = 0;
  std::optional<std::string> body_snippet;
  double score = 0.0;
};

// The search text as it reaches the full-text MATCH: letters and digits of
// any script, white space, '"', '\'', '-' and '_' stay; every other
// character becomes one space. Not trimmed.
std::string search_match_text(std::string_view query);

}  // namespace orv::board
