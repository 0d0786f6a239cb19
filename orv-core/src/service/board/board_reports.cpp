// Read-only listings and reports of the board store: a task's event feed,
// the tasks waiting for approval, assignee loads and histories, the board
// listings the `ask` verb answers from, the board's total spend, and the
// builders that turn listing rows into `ask` matches and `pending` rows.
// The operations are declared in board_database.h.

#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/board_database.h"
#include "board/report_types.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"

namespace orv::board {

namespace {

// The sixth column of the board listings comes from each listing's own
// expression; the five before it are the task's.
constexpr std::string_view kBriefColumns = "SELECT t.id, t.title, t.status, t.assignee, t.priority, ";

// Takes column 0 as the name and column 1 as the count, so the SELECT in assignee_loads must keep
// that order.
Result<AssigneeLoad> read_load(const sqlite::Statement& st) {
  auto row = read_text_and_count(st);
  if (!row) return fail(row.error());
  return AssigneeLoad{std::move(row->first), row->second};
}

// Reads the single column of the board total. The query wraps its SUM in COALESCE, so the column
// holds a number even when the board has no runs.
Result<double> read_real(const sqlite::Statement& st) { return column_real(st, 0); }

// Reads by position the four columns that recent_assignee_completions selects. The summary and the
// end time may be NULL and then stay absent; a column that fails to read fails the whole row.
Result<CompletedWork> read_completed(const sqlite::Statement& st) {
  auto id = column_text(st, 0);
  if (!id) return fail(id.error());
  auto title = column_text(st, 1);
  if (!title) return fail(title.error());
  auto summary = column_optional_text(st, 2);
  if (!summary) return fail(summary.error());
  auto ended = column_optional_instant(st, 3);
  if (!ended) return fail(ended.error());
  return CompletedWork{std::move(*id), std::move(*title), std::move(*summary), *ended};
}

// A decimal text as a number; 0 for anything that does not read whole.
double spend_number(const std::optional<std::string>& text) {
  // An absent text counts as no spend.
  if (!text) return 0.0;
  double value = 0.0;
  const char* first = text->data();
  const char* last = first + text->size();
  // from_chars stops at the first character it can't use and still reports success, so the end has
  // to be compared as well. For "1.5x" it reads 1.5 and stops at the x, and the result is 0; "abc"
  // fails with an error code.
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return 0.0;
  return value;
}

// Fills the fields by position, so the order must follow AnswerMatch. The detail becomes the
// snippet, and the score is a flat 1.0 that matches_from_spend replaces with the amount.
AnswerMatch brief_match(const TaskBrief& row) {
  return AnswerMatch{row.id, row.title, row.status, row.assignee, row.priority, 1.0, row.detail};
}

}  // namespace

// Each listing that uses this reader must select id, title, status, assignee, priority and then
// its own detail, as the columns are read by position. The detail is read as text, which is why
// the listings format dates and sums in SQL. The first column that fails to read ends the row with
// its error.
Result<TaskBrief> TaskBrief::from_row(const sqlite::Statement& st) {
  auto id = column_text(st, 0);
  if (!id) return fail(id.error());
  auto title = column_text(st, 1);
  if (!title) return fail(title.error());
  auto status = column_text(st, 2);
  if (!status) return fail(status.error());
  auto assignee = column_optional_text(st, 3);
  if (!assignee) return fail(assignee.error());
  auto priority = column_int(st, 4);
  if (!priority) return fail(priority.error());
  auto detail = column_optional_text(st, 5);
  if (!detail) return fail(detail.error());
  return TaskBrief{std::move(*id),       std::move(*title), std::move(*status),
                   std::move(*assignee), *priority,         std::move(*detail)};
}

// The caller passes the id of the last event it has seen, or 0 to start. The comparison is strict,
// so that event is not repeated, and ascending order makes the limit cut off the newest events,
// which the next call then picks up. With 35 events and a limit of 30, the calls return 30, then
// 5, then none.
Result<std::vector<TaskEvent>> BoardDatabase::events_after(std::string_view task_id,
                                                           std::int64_t after_id,
                                                           std::int64_t limit) {
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        "SELECT id, task_id, run_id, kind, payload_json, actor, created_at\n"
                        "FROM task_events\n"
                        "WHERE task_id = ? AND id > ?\n"
                        "ORDER BY id ASC\n"
                        "LIMIT ?",
                        TaskEvent::from_row, task_id, after_id, limit);
  });
}

// There is no board filter, so tasks of every board are listed, the one left untouched longest
// first.
Result<std::vector<Task>> BoardDatabase::pending_approvals() {
  return with([&](db::Connection& c) {
    return collect_rows(c, "SELECT * FROM tasks WHERE status = 'pending_approval' ORDER BY updated_at ASC",
                        Task::from_row);
  });
}

// A name appears only if it has at least one task in these three statuses; an idle assignee is
// missing rather than listed with 0. The NULL test keeps unassigned tasks from forming a group of
// their own.
Result<std::vector<AssigneeLoad>> BoardDatabase::assignee_loads() {
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        "SELECT assignee, COUNT(*) AS in_flight\n"
                        "FROM tasks\n"
                        "WHERE assignee IS NOT NULL\n"
                        "AND status IN ('ready','running','pending_approval')\n"
                        "GROUP BY assignee\n"
                        "ORDER BY assignee",
                        read_load);
  });
}

// Gives one entry per completed run, not per task, so a task completed twice can appear twice. The
// assignee is matched on the task, whatever profile the run carries. The excepted task is left out
// even if it has completed runs.
Result<std::vector<CompletedWork>> BoardDatabase::recent_assignee_completions(
    std::string_view assignee, std::string_view except_task_id, std::int64_t limit) {
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        "SELECT t.id, t.title, r.summary, r.ended_at\n"
                        "FROM task_runs r\n"
                        "JOIN tasks t ON t.id = r.task_id\n"
                        "WHERE t.assignee = ?\n"
                        "AND t.id != ?\n"
                        "AND r.outcome = 'completed'\n"
                        "ORDER BY r.ended_at DESC\n"
                        "LIMIT ?",
                        read_completed, assignee, except_task_id, limit);
  });
}

Result<std::vector<TaskBrief>> BoardDatabase::tasks_with_last_comment(
    std::optional<std::string_view> status, std::optional<std::string_view> board_id,
    std::int64_t limit) {
  std::string sql(kBriefColumns);
  // The highest comment id is the latest comment. As a subquery it yields NULL for a task without
  // comments, so the task stays in the listing with an absent detail.
  sql +=
      "(SELECT c.body FROM task_comments c WHERE c.task_id = t.id ORDER BY c.id DESC LIMIT 1)\n"
      "FROM tasks t\n";
  // Only fixed text with placeholders goes into the SQL; the values are bound below. Status is
  // pushed before board, and the bindings must follow the same order.
  std::vector<std::string_view> conditions;
  if (status) conditions.push_back("t.status = ?");
  if (board_id) conditions.push_back("t.board_id = ?");
  // With both filters this gives "WHERE t.status = ? AND t.board_id = ?"; with neither, no WHERE
  // is written.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += i == 0 ? "WHERE " : " AND ";
    sql += conditions[i];
  }
  if (!conditions.empty()) sql += "\n";
  sql += "ORDER BY t.priority DESC, t.updated_at DESC\nLIMIT ?";
  // The bindings are passed as separate arguments, so each combination of filters needs its own
  // call. The limit comes last because its placeholder ends the statement.
  return with([&](db::Connection& c) -> Result<std::vector<TaskBrief>> {
    if (status && board_id) return collect_rows(c, sql, TaskBrief::from_row, *status, *board_id, limit);
    if (status) return collect_rows(c, sql, TaskBrief::from_row, *status, limit);
    if (board_id) return collect_rows(c, sql, TaskBrief::from_row, *board_id, limit);
    return collect_rows(c, sql, TaskBrief::from_row, limit);
  });
}

// Every status except done and archived counts as open, so blocked and pending tasks are included.
// The detail is the creation time cut to the minute, while the sort uses the full value.
Result<std::vector<TaskBrief>> BoardDatabase::oldest_open_tasks(std::string_view board_id,
                                                                std::int64_t limit) {
  std::string sql(kBriefColumns);
  sql +=
      "strftime('%Y-%m-%d %H:%M', t.created_at)\n"
      "FROM tasks t\n"
      "WHERE t.board_id = ? AND t.status NOT IN ('done', 'archived')\n"
      "ORDER BY t.created_at ASC\n"
      "LIMIT ?";
  return with([&](db::Connection& c) { return collect_rows(c, sql, TaskBrief::from_row, board_id, limit); });
}

// Done and archived tasks are listed too, as only the board is filtered.
Result<std::vector<TaskBrief>> BoardDatabase::newest_tasks(std::string_view board_id, std::int64_t limit) {
  std::string sql(kBriefColumns);
  sql +=
      "strftime('%Y-%m-%d %H:%M', t.created_at)\n"
      "FROM tasks t\n"
      "WHERE t.board_id = ?\n"
      "ORDER BY t.created_at DESC\n"
      "LIMIT ?";
  return with([&](db::Connection& c) { return collect_rows(c, sql, TaskBrief::from_row, board_id, limit); });
}

Result<std::vector<TaskBrief>> BoardDatabase::recently_completed(std::string_view board_id,
                                                                 std::int64_t days,
                                                                 std::int64_t limit) {
  // DISTINCT over the six columns: two completed runs of one task in the
  // window are one row when their summaries are equal.
  std::string sql = "SELECT DISTINCT t.id, t.title, t.status, t.assignee, t.priority, r.summary\n";
  // The status column is the task's present one, which may no longer be done. A run without an end
  // time drops out, since comparing NULL is not true in SQL.
  sql +=
      "FROM tasks t\n"
      "JOIN task_runs r ON r.task_id = t.id\n"
      "WHERE t.board_id = ?\n"
      "AND r.outcome = 'completed'\n"
      "AND r.ended_at > datetime('now', ?)\n"
      "ORDER BY r.ended_at DESC\n"
      "LIMIT ?";
  // For 7 days the modifier is "-7 days", counted back from the present moment and not from
  // midnight.
  const std::string window = "-" + std::to_string(days) + " days";
  return with([&](db::Connection& c) {
    return collect_rows(c, sql, TaskBrief::from_row, board_id, window, limit);
  });
}

// Runs of any outcome count towards the sum. Tasks without runs survive the LEFT JOIN with a sum
// of 0, and HAVING then removes them. The order uses the number, not the printed text, where
// "9.5000" would rank above "10.0000".
Result<std::vector<TaskBrief>> BoardDatabase::top_spenders(std::string_view board_id, std::int64_t limit) {
  std::string sql(kBriefColumns);
  sql +=
      "printf('%.4f', COALESCE(SUM(r.usd_spent), 0))\n"
      "FROM tasks t\n"
      "LEFT JOIN task_runs r ON r.task_id = t.id\n"
      "WHERE t.board_id = ?\n"
      "GROUP BY t.id\n"
      "HAVING COALESCE(SUM(r.usd_spent), 0) > 0\n"
      "ORDER BY COALESCE(SUM(r.usd_spent), 0) DESC\n"
      "LIMIT ?";
  return with([&](db::Connection& c) { return collect_rows(c, sql, TaskBrief::from_row, board_id, limit); });
}

Result<double> BoardDatabase::board_spend_usd(std::string_view board_id) {
  // A failed read is an error, never 0: the `ask` verb would report it as
  // "no tracked spend".
  return with([&](db::Connection& c) {
    // An aggregate without GROUP BY returns exactly one row, so a board without runs gives 0 and
    // not a missing row.
    return one_row(c,
                   "SELECT COALESCE(SUM(r.usd_spent), 0)\n"
                   "FROM task_runs r\n"
                   "JOIN tasks t ON t.id = r.task_id\n"
                   "WHERE t.board_id = ?",
                   read_real, board_id);
  });
}

// --- Builders and JSON forms ---

namespace ask {

// Appends to `out` and leaves the matches already there.
void matches_from_briefs(const std::vector<TaskBrief>& rows, std::vector<AnswerMatch>& out) {
  for (const auto& row : rows) out.push_back(brief_match(row));
}

// A task may have been reopened since its run completed. The match stands for the finished work,
// so its status is set to done whatever the row says.
void matches_from_completions(const std::vector<TaskBrief>& rows, std::vector<AnswerMatch>& out) {
  for (const auto& row : rows) {
    AnswerMatch match = brief_match(row);
    match.status = "done";
    out.push_back(std::move(match));
  }
}

void matches_from_spend(const std::vector<TaskBrief>& rows, std::vector<AnswerMatch>& out) {
  for (const auto& row : rows) {
    AnswerMatch match = brief_match(row);
    // The score keeps the full amount and the snippet rounds it to cents: "1.2345" gives a score
    // of 1.2345 and "$1.23".
    match.score = spend_number(row.detail);
    match.snippet = fmt::format("${:.2f}", match.score);
    out.push_back(std::move(match));
  }
}

}  // namespace ask

// Keeps the order of the tasks. An assignee or approval setting that the task lacks stays absent
// in the row and becomes null in the JSON.
std::vector<PendingTaskRow> pending_rows(const std::vector<Task>& tasks) {
  std::vector<PendingTaskRow> rows;
  rows.reserve(tasks.size());
  for (const auto& task : tasks) {
    PendingTaskRow row;
    row.id = task.id;
    row.title = task.title;
    if (task.assignee) row.assignee = *task.assignee;
    if (task.requires_approval_on) row.requires_approval_on = *task.requires_approval_on;
    // The cast brings the stored time to the system clock's own duration before it is formatted.
    row.updated_at = user_time::rfc3339_utc_text(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(task.updated_at));
    rows.push_back(std::move(row));
  }
  return rows;
}

// An ordered_json object keeps its keys in the order they are added, so the assignments here fix
// the output order.
nlohmann::ordered_json to_json(const AssigneeLoad& load) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = load.name;
  out["in_flight"] = load.in_flight;
  return out;
}

namespace {

// An absent value becomes null, so its key still appears in the object.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json to_json(const AnswerMatch& match) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["task_id"] = match.task_id;
  out["title"] = match.title;
  out["status"] = match.status;
  out["assignee"] = optional_json(match.assignee);
  out["priority"] = match.priority;
  out["score"] = match.score;
  out["snippet"] = optional_json(match.snippet);
  return out;
}

// The approval setting is written as a string. If it holds JSON text, that text comes out escaped
// and not as a nested array.
nlohmann::ordered_json to_json(const PendingTaskRow& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = row.id;
  out["title"] = row.title;
  out["assignee"] = optional_json(row.assignee);
  out["requires_approval_on"] = optional_json(row.requires_approval_on);
  out["updated_at"] = row.updated_at;
  return out;
}

nlohmann::ordered_json to_json(const TickReport& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["reclaimed"] = r.reclaimed;
  out["crashed"] = r.crashed;
  out["protocol_violations"] = r.protocol_violations;
  out["timed_out"] = r.timed_out;
  out["budget_exceeded"] = r.budget_exceeded;
  out["promoted"] = r.promoted;
  out["spawned"] = r.spawned;
  out["spawn_failed"] = r.spawn_failed;
  out["gave_up"] = r.gave_up;
  return out;
}

}  // namespace orv::board
