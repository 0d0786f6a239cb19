// The rows of the board's subscription store and of its listings and
// reports (BoardDatabase, board_database.h), and the plain builders that turn
// listing rows into what the `ask` and `pending` verbs print. Plain values;
// the builders and JSON writers are pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/board_records.h"

namespace orv::board {

// One row of board_notify_subs: the events of `task_id` delivered to
// `delivery_target`, every event up to `last_event_id` already dealt with.
struct NotifySub {
  std::int64_t id = 0;
  std::string task_id;
  std::string delivery_target;
  std::int64_t last_event_id = 0;
  std::int64_t consecutive_failures = 0;
  Instant created_at{};

  // Columns by position, in field order.
  static Result<NotifySub> from_row(const sqlite::Statement& st);
  friend bool operator==(const NotifySub&, const NotifySub&) = default;
};

// One row of a board listing; what `detail` holds depends on the listing.
struct TaskBrief {
  std::string id;
  std::string title;
  std::string status;
  std::optional<std::string> assignee;
  std::int64_t priority = 0;
  std::optional<std::string> detail;

  // Columns by position, in field order (every listing's reader).
  static Result<TaskBrief> from_row(const sqlite::Statement& st);
  friend bool operator==(const TaskBrief&, const TaskBrief&) = default;
};

// An assignee with the number of its tasks in flight (ready, running or
// waiting for approval).
struct AssigneeLoad {
  std::string name;  // the assignee
  std::int64_t in_flight = 0;

  friend bool operator==(const AssigneeLoad&, const AssigneeLoad&) = default;
};

// One completed run of a task of an assignee.
struct CompletedWork {
  std::string id;
  std::string title;
  std::optional<std::string> summary;
  std::optional<Instant> ended_at;

  friend bool operator==(const CompletedWork&, const CompletedWork&) = default;
};

// One match of the `ask` verb's answer.
struct AnswerMatch {
  std::string task_id;
  std::string title;
  std::string status;
  std::optional<std::string> assignee;
  std::int64_t priority = 0;
  double score = 0.0;
  std::optional<std::string> snippet;

  friend bool operator==(const AnswerMatch&, const AnswerMatch&) = default;
};

// The row the `pending` verb prints for a task waiting for approval. The
// texts are the task's; `updated_at` is RFC 3339 with the offset +00:00.
struct PendingTaskRow {
  std::string_view id;
  std::string_view title;
  std::optional<std::string_view> assignee;
  std::optional<std::string_view> requires_approval_on;
  std::string updated_at;
};

// The counts of one dispatcher tick.
struct TickReport {
  std::uint64_t reclaimed = 0;
  std::uint64_t crashed = 0;
  std::uint64_t protocol_violations = 0;
  std::uint64_t timed_out = 0;
  std::uint64_t budget_exceeded = 0;
  std::uint64_t promoted = 0;
  std::uint64_t spawned = 0;
  std::uint64_t spawn_failed = 0;
  std::uint64_t gave_up = 0;
};

// The JSON forms: one key per field, in field order, an absent field null,
// instants by instant_json_text.
nlohmann::ordered_json to_json(const NotifySub& sub);
nlohmann::ordered_json to_json(const AssigneeLoad& load);
nlohmann::ordered_json to_json(const AnswerMatch& match);
nlohmann::ordered_json to_json(const PendingTaskRow& row);
// The nine counts as one object, under their names in declaration order.
nlohmann::ordered_json to_json(const TickReport& report);

namespace ask {

// One match per row, appended to `out`: the row's fields, `detail` as the
// snippet, score 1.0.
void matches_from_briefs(const std::vector<TaskBrief>& rows, std::vector<AnswerMatch>& out);
// As matches_from_briefs, but every match has the status "done" (the rows
// of recently_completed, whose detail is the run's summary).
void matches_from_completions(const std::vector<TaskBrief>& rows, std::vector<AnswerMatch>& out);
// The rows of top_spenders: the score is the row's spend read as a number
// (0 when it does not read), the snippet "$" and that number with two
// decimals.
void matches_from_spend(const std::vector<TaskBrief>& rows, std::vector<AnswerMatch>& out);

}  // namespace ask

// One row per task, in order; the rows borrow the tasks' texts.
std::vector<PendingTaskRow> pending_rows(const std::vector<Task>& tasks);

}  // namespace orv::board
