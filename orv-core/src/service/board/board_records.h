// The plain records that board.db's queries hand back (a task, a run, a
// template, an event, a comment, a short task row), the column readers that
// build them from a result row, their JSON forms, and `new_id`, the maker of
// the text ids of tasks, runs and templates. Records are owned values;
// readers touch only the statement they are given (the caller holds the
// store's lock). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::sqlite {
class Statement;
}

namespace orv::board {

struct TaskSearchHit;  // task_types.h

// A point in time in UTC, to the nanosecond.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// --- Column readers (columns by position from 0) ---
// One per kind of field. Each takes one kind of stored value and converts
// none into another (a real also takes an INTEGER, widened); a failure
// names the position and the column: a type error names the stored type
// ("Invalid column type Null at index: 2, name: title"), a conversion error
// its cause (invalid UTF-8, an unreadable date-time).
Result<std::int64_t> column_int(const sqlite::Statement& st, int column);
Result<std::optional<std::int64_t>> column_optional_int(const sqlite::Statement& st, int column);
// An integer where a stored NULL reads as 0.
Result<std::int64_t> column_int_or_zero(const sqlite::Statement& st, int column);
Result<double> column_real(const sqlite::Statement& st, int column);
Result<std::optional<double>> column_optional_real(const sqlite::Statement& st, int column);
// A real where a stored NULL reads as 0.
Result<double> column_real_or_zero(const sqlite::Statement& st, int column);
// TEXT that is valid UTF-8.
Result<std::string> column_text(const sqlite::Statement& st, int column);
Result<std::optional<std::string>> column_optional_text(const sqlite::Statement& st, int column);
// TEXT read by parse_instant.
Result<Instant> column_instant(const sqlite::Statement& st, int column);
Result<std::optional<Instant>> column_optional_instant(const sqlite::Statement& st, int column);
// The position of the result column called `name`; an error naming the
// column when the statement returns none of that name.
Result<int> column_position(const sqlite::Statement& st, std::string_view name);

// A stored date-time; nothing when the text is none: date "YYYY-MM-DD", a space (or "T" when that is the
// eleventh character), "HH:MM:SS", an optional fraction of 1 to 9 digits,
// then an optional UTC offset ("Z", or a sign with hours and optional
// minutes, with or without a colon), converted to UTC; without an offset the
// clock reading is taken as UTC.
std::optional<Instant> parse_instant(std::string_view text);
// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only
// when it is not zero, and "Z".
std::string instant_json_text(Instant at);

// `prefix` followed by 8 lower-case hex digits from 4 random bytes.
std::string new_id(std::string_view prefix);

// --- Records. Field order is the key order of the JSON forms. ---

// One row of `tasks`, read by column name from "SELECT * FROM tasks".
struct Task {
  std::string id;
  std::string board_id;
  std::string tenant_id;
  std::string title;
  std::optional<std::string> body;
  std::string status;  // as stored
  std::optional<std::string> assignee;
  std::optional<std::string> assignee_principal_id;
  std::int64_t priority = 0;
  std::optional<std::string> skills_json;
  std::string workspace;
  std::optional<std::string> current_run_id;
  std::optional<std::string> claim_lock;
  std::optional<Instant> claim_expires_at;
  std::optional<std::int64_t> worker_pid;
  std::optional<std::int64_t> max_runtime_seconds;
  std::optional<std::int64_t> max_retries;
  std::int64_t consecutive_failures = 0;  // NULL reads as 0
  std::optional<Instant> last_heartbeat_at;
  std::optional<std::string> last_failure_error;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> model_override;
  std::optional<std::string> created_by_principal_id;
  Instant created_at{};
  Instant updated_at{};
  std::optional<std::string> source_conversation_id;
  std::optional<std::string> source_channel;
  std::optional<std::string> workflow_template_id;
  std::optional<std::string> current_step_key;
  std::optional<std::string> requires_approval_on;
  std::optional<double> budget_usd_cap;
  std::optional<double> budget_usd_soft_cap;
  std::optional<std::int64_t> budget_tokens_cap;
  std::optional<std::int64_t> budget_runtime_seconds_cap;
  std::int64_t budget_soft_warned = 0;  // NULL reads as 0

  static Result<Task> from_row(const sqlite::Statement& st);
  friend bool operator==(const Task&, const Task&) = default;
};

// One row of `task_runs`, read by column name from "SELECT * FROM task_runs".
struct TaskRun {
  std::string id;
  std::string task_id;
  std::int64_t attempt_no = 0;
  std::optional<std::string> profile;
  std::optional<std::string> step_key;
  std::optional<std::int64_t> worker_pid;
  Instant started_at{};
  std::optional<Instant> ended_at;
  std::optional<std::string> outcome;  // as stored
  std::optional<std::string> summary;
  std::optional<std::string> metadata_json;
  std::optional<std::string> error;
  std::int64_t tokens_used = 0;  // NULL reads as 0
  double usd_spent = 0.0;        // NULL reads as 0
  std::optional<std::string> log_path;

  static Result<TaskRun> from_row(const sqlite::Statement& st);
  friend bool operator==(const TaskRun&, const TaskRun&) = default;
};

// One row of `board_templates`, read by column name.
struct BoardTemplate {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::string stages_json;
  std::optional<std::string> created_by_principal_id;
  Instant created_at{};
  std::optional<Instant> archived_at;

  static Result<BoardTemplate> from_row(const sqlite::Statement& st);
  friend bool operator==(const BoardTemplate&, const BoardTemplate&) = default;
};

// One row of `task_events`, read by position: id, task_id, run_id, kind,
// payload_json, actor, created_at.
struct TaskEvent {
  std::int64_t id = 0;
  std::string task_id;
  std::optional<std::string> run_id;
  std::string kind;
  std::optional<std::string> payload_json;
  std::optional<std::string> actor;
  Instant created_at{};

  static Result<TaskEvent> from_row(const sqlite::Statement& st);
  friend bool operator==(const TaskEvent&, const TaskEvent&) = default;
};

// One row of `task_comments`, read by position: id, task_id, body,
// author_principal_id, author_label, in_reply_to, created_at.
struct TaskComment {
  std::int64_t id = 0;
  std::string task_id;
  std::string body;
  std::optional<std::string> author_principal_id;
  std::optional<std::string> author_label;
  std::optional<std::int64_t> in_reply_to;
  Instant created_at{};

  static Result<TaskComment> from_row(const sqlite::Statement& st);
  friend bool operator==(const TaskComment&, const TaskComment&) = default;
};

// The short row of the filtered task listing, read by position: id,
// board_id, title, status, assignee, priority, tenant_id, workspace,
// current_step_key, created_at, updated_at.
struct TaskSummary {
  std::string id;
  std::string board_id;
  std::string title;
  std::string status;
  std::optional<std::string> assignee;
  std::int64_t priority = 0;
  std::string tenant_id;
  std::string workspace;
  std::optional<std::string> current_step_key;
  Instant created_at{};
  Instant updated_at{};

  static Result<TaskSummary> from_row(const sqlite::Statement& st);
  friend bool operator==(const TaskSummary&, const TaskSummary&) = default;
};

// The JSON forms: one key per field in field order, every key present, an
// absent field null, instants by instant_json_text, JSON-holding texts as
// the strings they are.
nlohmann::ordered_json to_json(const Task& task);
nlohmann::ordered_json to_json(const TaskRun& run);
nlohmann::ordered_json to_json(const BoardTemplate& tmpl);
nlohmann::ordered_json to_json(const TaskEvent& event);
nlohmann::ordered_json to_json(const TaskComment& comment);
nlohmann::ordered_json to_json(const TaskSummary& summary);
nlohmann::ordered_json to_json(const TaskSearchHit& hit);

}  // namespace orv::board
