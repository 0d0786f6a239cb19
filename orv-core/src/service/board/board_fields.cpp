// Reclaiming claims, the dispatcher's queues, single task fields, budget
// caps, run spend, the board's key/value metadata and its status counts.
// The operations are declared in board_database.h.

#include "board/board_database.h"

#include <string>
#include <variant>
#include <vector>

#include "board/event_log.h"

namespace orv::board {

// These words are stored in the payload of the reclaimed event, so changing one makes new events
// differ from those already on the board.
std::string_view reclaim_reason_text(ReclaimReason reason) {
  switch (reason) {
    case ReclaimReason::Ttl:
      return "ttl";
    case ReclaimReason::Crashed:
      return "crashed";
    case ReclaimReason::Manual:
      return "manual";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new reason lacks its text.
  return "manual";
}

// Ends the open runs, releases the task, reads the new failure count and records the event, all in
// one transaction. Returns the count after this reclaim: a task that stood at 2 gives 3, whatever
// the reason, a manual one included.
Result<std::int64_t> BoardDatabase::reclaim_task(std::string_view task_id, ReclaimReason reason) {
  return write_transaction<std::int64_t>([&](db::Connection& c) -> Result<std::int64_t> {
    // Only runs without an end are closed, so earlier runs keep their outcome and time. Finding no
    // open run is not an error.
    if (auto n = run_change(c,
                            "UPDATE task_runs SET ended_at = CURRENT_TIMESTAMP, outcome = 'reclaimed'\n"
                            "WHERE task_id = ? AND ended_at IS NULL",
                            task_id);
        !n)
      return fail(n.error());
    // The status is not checked first: a task in any status becomes ready. Every claim column is
    // cleared together with it, because ready_tasks passes over a task whose claim_lock is still
    // set.
    if (auto n = run_change(c,
                            "UPDATE tasks\n"
                            "SET claim_lock = NULL,\n"
                            "claim_expires_at = NULL,\n"
                            "current_run_id = NULL,\n"
                            "worker_pid = NULL,\n"
                            "status = 'ready',\n"
                            "consecutive_failures = consecutive_failures + 1,\n"
                            "updated_at = CURRENT_TIMESTAMP\n"
                            "WHERE id = ?",
                            task_id);
        !n)
      return fail(n.error());
    // A task that is gone has no row here: the no-rows error undoes the above.
    auto failures = one_row(
        c, "SELECT consecutive_failures FROM tasks WHERE id = ?",
        [](const db::Statement& st) { return st.read_int(0); }, task_id);
    if (!failures) return fail(failures.error());
    // SQLite builds the JSON from bound values, so the text is quoted properly and the count stays
    // a number.
    if (auto n = run_change(c,
                            "INSERT INTO task_events (task_id, kind, payload_json, actor)\n"
                            "VALUES (?, 'reclaimed', json_object('reason', ?, 'consecutive_failures', ?), 'system')",
                            task_id, reclaim_reason_text(reason), *failures);
        !n)
      return fail(n.error());
    return *failures;
  });
}

// The query sets no order, so callers must not rely on one.
Result<std::vector<Task>> BoardDatabase::running_tasks() {
  return with([&](db::Connection& c) {
    return collect_rows(c, "SELECT * FROM tasks WHERE status = 'running'", Task::from_row);
  });
}

// Higher priority comes first and, at equal priority, the older task. A limit of 0 gives an empty
// list and a negative one means no limit. Reading claims nothing, so a later call can return the
// same tasks.
Result<std::vector<Task>> BoardDatabase::ready_tasks(std::int64_t limit) {
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        "SELECT * FROM tasks\n"
                        "WHERE status = 'ready' AND claim_lock IS NULL\n"
                        "ORDER BY priority DESC, created_at ASC\n"
                        "LIMIT ?",
                        Task::from_row, limit);
  });
}

// An empty assignee is written as NULL. The number of changed rows is not looked at, so an unknown
// task counts as success.
Status BoardDatabase::set_assignee(std::string_view task_id, std::optional<std::string_view> assignee) {
  return with([&](db::Connection& c) -> Status {
    auto n = run_change(c, "UPDATE tasks SET assignee = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", assignee,
                        task_id);
    if (!n) return fail(n.error());
    return {};
  });
}

Status BoardDatabase::set_current_step_key(std::string_view task_id, std::optional<std::string_view> key) {
  return with([&](db::Connection& c) { return write_step_key(c, task_id, key); });
}

// Each cap has two levels: an absent one leaves its column alone, while one that is present but
// empty writes NULL. Giving only an empty usd_cap therefore clears that cap and keeps the other
// three.
Status BoardDatabase::set_budget(std::string_view task_id, const BudgetCaps& caps) {
  using Value = std::variant<std::optional<double>, std::optional<std::int64_t>>;
  std::string clauses;
  std::vector<Value> values;
  // Clause and value are added together, so the nth placeholder belongs to the nth value. Only
  // fixed text enters the SQL; the amounts are bound.
  auto collect = [&](std::string_view clause, const auto& cap) {
    if (!cap) return;
    if (!clauses.empty()) clauses += ", ";
    clauses += clause;
    values.emplace_back(*cap);
  };
  collect("budget_usd_cap = ?", caps.usd_cap);
  collect("budget_usd_soft_cap = ?", caps.usd_soft_cap);
  collect("budget_tokens_cap = ?", caps.tokens_cap);
  collect("budget_runtime_seconds_cap = ?", caps.runtime_seconds_cap);
  // An UPDATE without caps would only touch updated_at, so nothing runs, and an unknown task id
  // goes unreported here.
  if (values.empty()) return {};

  const std::string sql = "UPDATE tasks SET " + clauses + ", updated_at = CURRENT_TIMESTAMP WHERE id = ?";
  return with([&](db::Connection& c) -> Status {
    // The number of values varies, so they are bound one by one here rather
    // than through run_change's fixed argument list.
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    // The extra one is the task id in the WHERE clause: two caps need three placeholders.
    if (int needed = st->parameter_count(); needed != static_cast<int>(values.size()) + 1)
      return fail(parameter_count_error(static_cast<int>(values.size()) + 1, needed));
    int index = 0;
    for (const auto& value : values) {
      // Placeholders count from 1, hence the increment before use. Two caps take 1 and 2, and the
      // task id then takes 3.
      auto b = std::visit([&](const auto& v) { return st->bind(++index, v); }, value);
      if (!b) return fail(b.error());
    }
    if (auto b = st->bind(++index, task_id); !b) return fail(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    // Asked while the lock is still held, since another statement on the shared connection would
    // replace the count.
    if (c.changes() == 0) return fail("task '" + std::string(task_id) + "' not found");
    return {};
  });
}

// The addition happens inside the UPDATE, so no other write can slip between reading and storing.
// COALESCE is needed because NULL plus a number stays NULL. Negative deltas lower the totals.
Status BoardDatabase::add_run_spend(std::string_view run_id, std::int64_t tokens_delta, double usd_delta) {
  return with([&](db::Connection& c) -> Status {
    auto n = run_change(c,
                        "UPDATE task_runs\n"
                        "SET tokens_used = COALESCE(tokens_used, 0) + ?,\n"
                        "usd_spent   = COALESCE(usd_spent, 0) + ?\n"
                        "WHERE id = ?",
                        tokens_delta, usd_delta, run_id);
    if (!n) return fail(n.error());
    if (*n == 0) return fail("run '" + std::string(run_id) + "' not found");
    return {};
  });
}

// A key that was never set is a success holding nothing; errors remain for queries that really
// fail.
Result<std::optional<std::string>> BoardDatabase::get_metadata(std::string_view key) {
  return with([&](db::Connection& c) {
    return optional_row(c, "SELECT value FROM board_metadata WHERE key = ?", read_first_text, key);
  });
}

// Inserts the key or, if it exists, replaces its value in the same statement, so callers need not
// look first.
Status BoardDatabase::set_metadata(std::string_view key, std::string_view value) {
  return with([&](db::Connection& c) -> Status {
    auto n = run_change(c,
                        "INSERT INTO board_metadata (key, value, updated_at)\n"
                        "VALUES (?, ?, CURRENT_TIMESTAMP)\n"
                        "ON CONFLICT(key) DO UPDATE SET\n"
                        "value = excluded.value,\n"
                        "updated_at = CURRENT_TIMESTAMP",
                        key, value);
    if (!n) return fail(n.error());
    return {};
  });
}

// Only statuses that occur are listed, never with a zero, and an unknown board gives an empty
// list.
Result<std::vector<std::pair<std::string, std::int64_t>>> BoardDatabase::status_counts(std::string_view board_id) {
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        "SELECT status, COUNT(*) FROM tasks WHERE board_id = ?\n"
                        "GROUP BY status ORDER BY status",
                        read_text_and_count, board_id);
  });
}

}  // namespace orv::board
