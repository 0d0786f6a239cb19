// BoardDatabase: the task lifecycle — reading tasks and runs, claims, runs,
// heartbeats and lapsed claims.
// The operations are declared in board_database.h.

#include <string>
#include <utility>
#include <vector>

#include "board/board_database.h"
#include "board/board_records.h"
#include "board/task_types.h"
#include "time_util/time_util.h"

namespace orv::board {

namespace {

// "+<n> seconds", the modifier datetime('now', ...) takes.
std::string seconds_modifier(std::int64_t seconds) {
  // The sign is part of the text, so 900 becomes "+900 seconds", which heartbeat binds as one
  // complete modifier.
  return "+" + std::to_string(seconds) + " seconds";
}

// Drops the row count, so a change that matched no row still counts as success. That is why the
// calls that end in done accept an unknown id without an error; a caller that must know whether a
// row was hit needs the count itself.
Status done(const Result<std::int64_t>& changed) {
  if (!changed) return fail(changed.error());
  return {};
}

}  // namespace

// There are three outcomes to tell apart: an error, a success holding nothing when no row has the
// id, and a success holding the task. A row that exists but cannot be read is an error, and it
// carries the context "SELECT task".
Result<std::optional<Task>> BoardDatabase::get_task(std::string_view task_id) {
  auto task = with([&](db::Connection& c) {
    return optional_row(c, "SELECT * FROM tasks WHERE id = ?", &Task::from_row, task_id);
  });
  if (!task) return fail(task.error().context("SELECT task"));
  return task;
}

// Has the same three outcomes as get_task, but passes an error on without adding context.
Result<std::optional<TaskRun>> BoardDatabase::get_run(std::string_view run_id) {
  return with([&](db::Connection& c) {
    return optional_row(c, "SELECT * FROM task_runs WHERE id = ?", &TaskRun::from_row, run_id);
  });
}

// start_run numbers each run one above the task's highest, so descending attempt_no puts the
// latest run first. An unknown task gives an empty list, not an error.
Result<std::vector<TaskRun>> BoardDatabase::list_runs(std::string_view task_id) {
  return with([&](db::Connection& c) {
    return collect_rows(c, "SELECT * FROM task_runs WHERE task_id = ? ORDER BY attempt_no DESC",
                        &TaskRun::from_row, task_id);
  });
}

// The WHERE clause is both the test and the lock. Of two callers after the same task, the first
// sets the lock and the status, and the second then matches no row. Splitting this into a read and
// a later write would let both believe they had won.
Result<bool> BoardDatabase::claim_task(std::string_view task_id, std::string_view claim_lock,
                                       std::int64_t ttl_seconds) {
  // Only the sign and the number are built here and the SQL appends the unit: 900 is bound as
  // "+900" and becomes "+900 seconds".
  const std::string ttl = "+" + std::to_string(ttl_seconds);
  return write_transaction<bool>([&](db::Connection& c) -> Result<bool> {
    auto n = run_change(c,
                        "UPDATE tasks\n"
                        "SET claim_lock = ?1,\n"
                        "    claim_expires_at = datetime('now', ?2 || ' seconds'),\n"
                        "    status = 'running',\n"
                        "    updated_at = CURRENT_TIMESTAMP\n"
                        "WHERE id = ?3 AND status = 'ready' AND claim_lock IS NULL",
                        claim_lock, ttl, task_id);
    if (!n) return fail(n.error());
    // A count of 0 covers an unknown id, a status other than ready and a lock that is already set.
    // The caller sees false for all three and cannot tell them apart.
    return *n == 1;
  });
}

// Numbers the run, inserts it and points the task at it in one transaction, so a failure at a
// later step leaves no run behind. Neither the task's status nor its claim is tested. If the task
// already has a current run, the pointer moves to the new one and the older run stays open.
Result<std::string> BoardDatabase::start_run(std::string_view task_id,
                                             std::optional<std::string_view> profile) {
  return write_transaction<std::string>([&](db::Connection& c) -> Result<std::string> {
    // Numbered inside the write transaction, so runs started at once by
    // two processes never share an attempt number.
    auto attempt =
        one_row(c, "SELECT COALESCE(MAX(attempt_no), 0) + 1 FROM task_runs WHERE task_id = ?",
                [](const db::Statement& st) { return column_int(st, 0); }, task_id);
    // MAX over no rows is NULL, which COALESCE turns into 0, so a first run gets 1; after attempts
    // 1 and 2 the next is 3.
    if (!attempt) return fail(attempt.error());
    // The insert runs inside the callback, so the id that comes back already belongs to a stored
    // row.
    auto run_id = with_fresh_id("r_", [&](const std::string& candidate) -> Result<std::string> {
      auto n = run_change(c, "INSERT INTO task_runs (id, task_id, attempt_no, profile) VALUES (?,?,?,?)",
                          candidate, task_id, *attempt, profile);
      if (!n) return fail(n.error());
      return candidate;
    });
    if (!run_id) return fail(run_id.error());
    // An unknown task does not get this far, because the insert above fails on its foreign key.
    auto u = run_change(c, "UPDATE tasks SET current_run_id = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        *run_id, task_id);
    if (!u) return fail(u.error());
    return run_id;
  });
}

// Closes the run and releases its task in one transaction, so a run is not left closed while its
// task still holds the claim. The task's status is not touched; the caller has to set it.
Status BoardDatabase::finish_run(std::string_view run_id, RunOutcome outcome,
                                 std::optional<std::string_view> summary,
                                 std::optional<std::string_view> metadata_json,
                                 std::optional<std::string_view> error) {
  return write_transaction<void>([&](db::Connection& c) -> Status {
    // The row count is not tested, so an unknown run id passes as success. Finishing a closed run
    // again overwrites its end time, outcome and texts.
    auto r = run_change(
        c,
        "UPDATE task_runs\n"
        "SET ended_at = CURRENT_TIMESTAMP, outcome = ?, summary = ?, metadata_json = ?, error = ?\n"
        "WHERE id = ?",
        run_outcome_text(outcome), summary, metadata_json, error, run_id);
    if (!r) return fail(r.error());
    // Matches on the run pointer, not on the task id. If run 1 is finished after run 2 has become
    // current, no task matches and run 2 keeps its claim.
    return done(run_change(c,
                           "UPDATE tasks\n"
                           "SET current_run_id = NULL, worker_pid = NULL, claim_lock = NULL,\n"
                           "    claim_expires_at = NULL, updated_at = CURRENT_TIMESTAMP\n"
                           "WHERE current_run_id = ?",
                           run_id));
  });
}

// The new expiry counts from now and uses kClaimTtlSeconds, whatever time claim_task was given. A
// claim that has lapsed but is still in place is extended as well.
Status BoardDatabase::heartbeat(std::string_view task_id) {
  // A running task that holds a claim keeps it for another time to live;
  // any other task only records the heartbeat.
  const std::string ttl = seconds_modifier(kClaimTtlSeconds);
  return with([&](db::Connection& c) {
    return done(run_change(c,
                           "UPDATE tasks\n"
                           "SET last_heartbeat_at = CURRENT_TIMESTAMP,\n"
                           "    updated_at = CURRENT_TIMESTAMP,\n"
                           "    claim_expires_at = CASE\n"
                           "      WHEN status = 'running' AND claim_lock IS NOT NULL\n"
                           "      THEN datetime('now', ?1)\n"
                           "      ELSE claim_expires_at END\n"
                           "WHERE id = ?2",
                           ttl, task_id));
  });
}

// Only lists the tasks; releasing them is left to the caller. The test is strict, so a claim that
// expires exactly at the given instant is not yet in the list.
Result<std::vector<std::string>> BoardDatabase::expired_claims(
    std::chrono::system_clock::time_point before) {
  // The comparison in SQL is between texts, so this must have the same UTC layout that datetime()
  // stores for the order of the texts to be the order of time.
  const std::string at = time_util::utc_string(before);
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        "SELECT id FROM tasks\n"
                        "WHERE status = 'running'\n"
                        "  AND claim_expires_at IS NOT NULL\n"
                        "  AND claim_expires_at < ?",
                        &read_first_text, at);
  });
}

Result<std::vector<std::string>> BoardDatabase::promote_unblocked() {
  // One statement: the test of the parents and the move happen together,
  // so no parent changes between them.
  return with([&](db::Connection& c) {
    // A task with no parents passes NOT EXISTS and is promoted too. Only the status done releases
    // a child, so an archived parent keeps holding it back. The returned ids are the tasks moved
    // by this call.
    return collect_rows(c,
                        "UPDATE tasks SET status = 'ready', updated_at = CURRENT_TIMESTAMP\n"
                        "WHERE status = 'todo'\n"
                        "  AND NOT EXISTS (\n"
                        "    SELECT 1 FROM task_links l\n"
                        "    JOIN tasks p ON p.id = l.parent_id\n"
                        "    WHERE l.child_id = tasks.id AND p.status != 'done'\n"
                        "  )\n"
                        "RETURNING id",
                        &read_first_text);
  });
}

// Clears the count together with the last error, but leaves budget_soft_warned as it is.
Status BoardDatabase::reset_failures(std::string_view task_id) {
  return with([&](db::Connection& c) {
    return done(run_change(c,
                           "UPDATE tasks SET consecutive_failures = 0, last_failure_error = NULL,\n"
                           "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                           task_id));
  });
}

Result<std::int64_t> BoardDatabase::bump_failures(std::string_view task_id) {
  // The increment and the read of the new count are one statement.
  return with([&](db::Connection& c) {
    // A NULL count is taken as 0, so the first bump returns 1. With an unknown id RETURNING yields
    // no row and one_row fails, unlike the updates here that go through done.
    return one_row(c,
                   "UPDATE tasks SET consecutive_failures = COALESCE(consecutive_failures, 0) + 1,\n"
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?\n"
                   "RETURNING consecutive_failures",
                   [](const db::Statement& st) { return column_int(st, 0); }, task_id);
  });
}

// Setting the flag again changes nothing but updated_at.
Status BoardDatabase::mark_budget_soft_warned(std::string_view task_id) {
  return with([&](db::Connection& c) {
    return done(run_change(
        c, "UPDATE tasks SET budget_soft_warned = 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        task_id));
  });
}


}  // namespace orv::board
