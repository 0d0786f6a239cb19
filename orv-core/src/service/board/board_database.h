// BoardDatabase: the task board's one store. A handle is one SQLite
// connection to board.db behind one lock (db::Database's, which rolls back a
// transaction its previous holder left open), shared by every copy of the
// handle; every operation below takes the lock for all of its statements.
// The routines that follow the class are how the operations run SQL: bound
// parameters counted against the statement, one row-collecting routine, and
// IMMEDIATE write transactions.
//
// The operations are defined by area in board_*.cpp beside this header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/board_records.h"
#include "board/budget_types.h"
#include "board/report_types.h"
#include "board/task_types.h"
#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::board {

// --- Values of the stage, reclaim and budget operations ---

// The outcome of advance_stage; JSON "no_template", "terminal", "advanced".
struct StageAdvance {
  enum class Kind { NotApplicable, Finished, Advanced };
  Kind kind = Kind::NotApplicable;
  std::string next_key;  // set for Advanced
};
std::string_view stage_advance_text(StageAdvance::Kind kind);

// The stage keys of a template's stages: the text "key" members of the
// array's object elements, in order; other elements are skipped. Text that
// is not JSON is the parser's error; a non-array has no keys.
Result<std::vector<std::string>> stage_keys(std::string_view stages_json);

// Why a claim is taken back: "ttl", "crashed", "manual".
enum class ReclaimReason { Ttl, Crashed, Manual };
std::string_view reclaim_reason_text(ReclaimReason reason);

// A budget cap argument: absent leaves the column, an empty inner value
// stores NULL, a value stores it.
template <class T>
using CapChange = std::optional<std::optional<T>>;
struct BudgetCaps {
  CapChange<double> usd_cap{};
  CapChange<double> usd_soft_cap{};
  CapChange<std::int64_t> tokens_cap{};
  CapChange<std::int64_t> runtime_seconds_cap{};
};

class BoardDatabase {
 public:
  // Opens (creating when missing) the board file read-write with URI names
  // and a 5000 ms busy wait, sets WAL, foreign keys and trusted schema, and
  // attaches the core file as `core` and the memory file as `mem` when a path
  // is given and a file is there (one that cannot be attached is left out).
  // Creates no schema. An open failure reads "open board.db at <path>:
  // <cause>"; a pragma failure is the database's error as it is.
  static Result<BoardDatabase> open(const std::filesystem::path& board_path,
                                    const std::optional<std::filesystem::path>& core_path = std::nullopt,
                                    const std::optional<std::filesystem::path>& memory_path = std::nullopt);

  // Runs `f(db::Connection&)` under the lock and returns what it returns.
  // The lock is not re-entrant: `f` must not call another operation of the
  // store (call it after `with` returns instead). A body that throws has its
  // open transaction rolled back before the lock is released; the exception
  // goes on to the caller, and the handle stays usable. Inside
  // in_one_transaction's body, on its thread, `f` runs on the connection
  // already held.
  template <class F>
  decltype(auto) with(F&& f) const {
    if (held_->owner.load() == std::this_thread::get_id()) return std::forward<F>(f)(*held_->conn);
    return db_->with([&](db::Connection& c) -> decltype(auto) {
      RollbackOnThrow guard{c};
      return std::forward<F>(f)(c);
    });
  }

  // Runs `body(db::Connection&)` under the lock inside one BEGIN IMMEDIATE
  // transaction: committed when it succeeds, rolled back when it, the commit
  // or a throw fails it. Inside in_one_transaction it is a savepoint of the
  // outer transaction.
  template <class T, class Body>
  Result<T> write_transaction(Body&& body) const {
    return with([&](db::Connection& c) { return db::in_write_transaction<T>(c, std::forward<Body>(body)); });
  }

  // Runs `body()`, which calls operations of this store, as one IMMEDIATE
  // transaction: every write of every operation is kept when the body
  // succeeds, none when it fails or throws. An operation that fails inside
  // undoes only its own writes, so the body may go on past a failure it
  // tolerates. Other threads wait for the lock until the body returns.
  template <class T, class Body>
  Result<T> in_one_transaction(Body&& body) const {
    return with([&](db::Connection& c) -> Result<T> {
      const bool outer = held_->owner.load() != std::this_thread::get_id();
      Hold hold{*held_, c, outer};
      return db::in_write_transaction<T>(c, [&](db::Connection&) -> Result<T> { return body(); });
    });
  }

  // --- Status and events (board_tasks.cpp) ---
  // Appends one event without a run id; returns its id. The payload is
  // stored as compact JSON (null as "null").
  Result<std::int64_t> append_event(std::string_view task_id, std::string_view kind,
                                    const nlohmann::json& payload, std::string_view actor);
  // Sets the status and logs "status_changed" {"status": <text>} by
  // "system", in one write transaction: both or neither.
  Status set_status(std::string_view task_id, TaskStatus status);
  // Tasks whose status is "ready", on every board.
  Result<std::int64_t> count_ready();

  // --- Creation, update, listing, search (board_tasks.cpp) ---
  // Inserts the task with a fresh "t_" id and logs "created" by
  // new_task.actor in one write transaction, then reads the task back.
  Result<Task> create_task(const NewTask& new_task);
  // Sets the patch's fields; an empty patch runs no statement.
  Status update_task(std::string_view task_id, const TaskPatch& patch);
  Result<std::vector<TaskSummary>> list_tasks(const TaskListFilter& filter);
  Result<std::vector<TaskSearchHit>> search_tasks(std::string_view query, std::int64_t limit);

  // --- Lifecycle (board_runs.cpp) ---
  // The task with that id; nothing when there is none.
  Result<std::optional<Task>> get_task(std::string_view task_id);
  Result<std::optional<TaskRun>> get_run(std::string_view run_id);
  // The task's runs, highest attempt first.
  Result<std::vector<TaskRun>> list_runs(std::string_view task_id);
  // Claims a ready, unclaimed task for `ttl_seconds`; true when this call
  // took it.
  Result<bool> claim_task(std::string_view task_id, std::string_view claim_lock,
                          std::int64_t ttl_seconds);
  // Opens the next attempt's run (numbered inside its write transaction)
  // and makes it the task's current run; returns the "r_" id.
  Result<std::string> start_run(std::string_view task_id, std::optional<std::string_view> profile);
  // Closes the run and frees the task that has it as current run.
  Status finish_run(std::string_view run_id, RunOutcome outcome,
                    std::optional<std::string_view> summary,
                    std::optional<std::string_view> metadata_json,
                    std::optional<std::string_view> error);
  // Stamps last_heartbeat_at; a running task holding a claim also gets
  // claim_expires_at = now + kClaimTtlSeconds.
  Status heartbeat(std::string_view task_id);
  // Ids of running tasks whose claim lapsed strictly before `before`.
  Result<std::vector<std::string>> expired_claims(std::chrono::system_clock::time_point before);
  // Moves every "todo" task none of whose parents is unfinished to
  // "ready" in one UPDATE ... RETURNING; returns their ids.
  Result<std::vector<std::string>> promote_unblocked();
  // consecutive_failures = 0 and last_failure_error = NULL.
  Status reset_failures(std::string_view task_id);
  // Adds one failure and returns the new count in one statement; no task
  // is "Query returned no rows".
  Result<std::int64_t> bump_failures(std::string_view task_id);
  Status mark_budget_soft_warned(std::string_view task_id);

  // --- Links, comments, worker pids (board_links.cpp) ---
  // The ids of the task's parents (the tasks it waits for) and of its
  // children, in the database's order; empty for an id without links.
  Result<std::vector<std::string>> parents_of(std::string_view task_id);
  Result<std::vector<std::string>> children_of(std::string_view task_id);
  // Adds the edge parent -> child: "self-link refused: <id>" for equal ids,
  // "cycle: <child> already reaches <parent> transitively" when the child
  // already reaches the parent. The walk, the insert, the demotion of a
  // "ready" child and its "status_changed" event share one IMMEDIATE
  // transaction. An existing edge succeeds unchanged.
  Status add_link(std::string_view parent_id, std::string_view child_id);
  // Removes the edge (a missing one is no error) and moves a "todo" child
  // that waits for nothing unfinished to "ready" with its event; one
  // transaction.
  Status unlink(std::string_view parent_id, std::string_view child_id);
  // Appends a comment and returns its id; no event.
  Result<std::int64_t> add_comment(std::string_view task_id, std::string_view body,
                                   std::optional<std::string_view> author_principal_id,
                                   std::optional<std::string_view> author_label,
                                   std::optional<std::int64_t> in_reply_to);
  // The task's comments, oldest first, at most `limit`.
  Result<std::vector<TaskComment>> list_comments(std::string_view task_id, std::int64_t limit);
  // Records the worker's pid on the run and on its task, atomically.
  Status set_worker_pid(std::string_view run_id, std::uint32_t pid);

  // --- Reclaiming, queues, task fields, budget, metadata (board_fields.cpp) ---
  // Ends the task's open runs as "reclaimed", returns it to "ready"
  // without a claim, counts one more failure and logs "reclaimed"; one
  // IMMEDIATE transaction. Returns the new consecutive_failures.
  Result<std::int64_t> reclaim_task(std::string_view task_id, ReclaimReason reason);
  Result<std::vector<Task>> running_tasks();
  // Ready, unclaimed tasks, highest priority first, then oldest; a
  // negative limit means no limit.
  Result<std::vector<Task>> ready_tasks(std::int64_t limit);
  Status set_assignee(std::string_view task_id, std::optional<std::string_view> assignee);
  Status set_current_step_key(std::string_view task_id, std::optional<std::string_view> key);
  // Nothing given: no statement. Otherwise "task '<id>' not found" when no
  // row changed.
  Status set_budget(std::string_view task_id, const BudgetCaps& caps);
  // Adds signed deltas to the run's tokens_used and usd_spent;
  // "run '<id>' not found".
  Status add_run_spend(std::string_view run_id, std::int64_t tokens_delta, double usd_delta);
  Result<std::optional<std::string>> get_metadata(std::string_view key);
  Status set_metadata(std::string_view key, std::string_view value);
  // (status, number of tasks) of the board, one pair per status present,
  // in the text order of the statuses.
  Result<std::vector<std::pair<std::string, std::int64_t>>> status_counts(std::string_view board_id);

  // --- Budget (board_budget.cpp) ---
  // The task's spend summed over its runs (0, 0, 0 without runs).
  Result<TaskSpend> task_spend(std::string_view task_id);
  // The budget rule (judge_budget) over the task and its spend; an id that
  // names no task is WithinBudget. Only database errors fail.
  Result<BudgetCheck> check_budget(std::string_view task_id);

  // --- Approvals, stages, templates (board_approvals.cpp) ---
  Result<std::optional<BoardTemplate>> get_template(std::string_view template_id);
  // Templates by name (byte order); archived ones only when asked.
  Result<std::vector<BoardTemplate>> list_templates(bool include_archived);
  // Checks the stages (valid JSON, a non-empty array), inserts with a
  // fresh "tmpl_" id and reads the row back in one transaction.
  Result<BoardTemplate> create_template(std::string_view name, std::string_view version,
                                        std::optional<std::string_view> description,
                                        std::string_view stages_json,
                                        std::optional<std::string_view> created_by_principal_id);
  // "template '<id>' not found or already archived".
  Status archive_template(std::string_view template_id);
  Result<std::optional<BoardTemplate>> active_template_by_name(std::string_view name);
  // Stores the labels as a compact JSON array, or NULL for none.
  Status set_approval_gate(std::string_view task_id, const std::vector<std::string>& labels);
  Result<bool> requires_approval(std::string_view task_id, std::string_view label);
  // Each of the next four runs in one IMMEDIATE transaction.
  // `metadata` may be null (no metadata).
  Status request_approval(std::string_view task_id, std::string_view label,
                          std::optional<std::string_view> run_id, const nlohmann::json* metadata,
                          std::string_view actor);
  Status grant_approval(std::string_view task_id, TaskStatus target, std::string_view approver,
                        std::optional<std::string_view> note);
  Status deny_approval(std::string_view task_id, std::string_view denier, std::string_view reason);
  Result<StageAdvance> advance_stage(std::string_view task_id);

  // --- Notification subscriptions (board_subs.cpp) ---
  // Subscribes `delivery_target` to the events of `task_id` when it is not
  // already, and returns the subscription's id (an existing one keeps its
  // watermark and failure count). A missing task fails with the
  // foreign-key error.
  Result<std::int64_t> add_notify_sub(std::string_view task_id, std::string_view delivery_target);
  // Every subscription, or those of `task_id`, by id.
  Result<std::vector<NotifySub>> notify_subs(std::optional<std::string_view> task_id = std::nullopt);
  // Removes the subscription of the exact pair; the number of rows removed.
  Result<std::int64_t> unsubscribe(std::string_view task_id, std::string_view delivery_target);
  // Removes every subscription with at least `threshold` failures; how many.
  Result<std::int64_t> prune_failing_subs(std::int64_t threshold);
  // Counts one failed delivery and returns the new count; an unknown id
  // fails with the no-rows error.
  Result<std::int64_t> bump_sub_failures(std::int64_t sub_id);
  // Sets the watermark to `last_event_id` (larger or not) and clears the
  // failures; an unknown id changes nothing.
  Status advance_sub(std::int64_t sub_id, std::int64_t last_event_id);
  // Sets the watermark alone, keeping the failure count: a pass that
  // delivered some events before a failure.
  Status move_sub_watermark(std::int64_t sub_id, std::int64_t last_event_id);

  // --- Listings and reports (board_reports.cpp) ---
  // The task's events with an id above `after_id`, oldest first, at most
  // `limit`.
  Result<std::vector<TaskEvent>> events_after(std::string_view task_id, std::int64_t after_id,
                                              std::int64_t limit);
  // Every board's tasks in "pending_approval", oldest update first.
  Result<std::vector<Task>> pending_approvals();
  // Per assignee (byte order), the number of its ready, running and
  // pending_approval tasks, over every board.
  Result<std::vector<AssigneeLoad>> assignee_loads();
  // The completed runs of the tasks now assigned to `assignee`, other than
  // `except_task_id`, latest end first, at most `limit`.
  Result<std::vector<CompletedWork>> recent_assignee_completions(std::string_view assignee,
                                                                 std::string_view except_task_id,
                                                                 std::int64_t limit);
  // Tasks (of `status` and `board_id` when given), most urgent and then
  // most recently updated first; detail: the body of the newest comment.
  Result<std::vector<TaskBrief>> tasks_with_last_comment(std::optional<std::string_view> status,
                                                         std::optional<std::string_view> board_id,
                                                         std::int64_t limit);
  // The board's tasks neither done nor archived, oldest first; detail: the
  // creation time as "YYYY-MM-DD HH:MM".
  Result<std::vector<TaskBrief>> oldest_open_tasks(std::string_view board_id, std::int64_t limit);
  // The board's tasks of every status, newest first; detail as above.
  Result<std::vector<TaskBrief>> newest_tasks(std::string_view board_id, std::int64_t limit);
  // Distinct (task, run summary) of the board's runs completed within the
  // last `days` days, latest end first; detail: the run's summary.
  Result<std::vector<TaskBrief>> recently_completed(std::string_view board_id, std::int64_t days,
                                                    std::int64_t limit);
  // The board's tasks whose runs spent more than 0 dollars, most first;
  // detail: the sum with four decimals.
  Result<std::vector<TaskBrief>> top_spenders(std::string_view board_id, std::int64_t limit);
  // The dollars spent by every run of the board's tasks (0 without runs).
  Result<double> board_spend_usd(std::string_view board_id);

 private:
  // Rolls back the connection's open transaction when the scope is left by
  // an exception thrown inside it.
  struct RollbackOnThrow {
    db::Connection& c;
    int uncaught = std::uncaught_exceptions();
    ~RollbackOnThrow() {
      if (std::uncaught_exceptions() > uncaught && c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    }
  };

  // Which thread runs an in_one_transaction body, and on what connection.
  struct Held {
    std::atomic<std::thread::id> owner{};
    db::Connection* conn = nullptr;
  };
  // Marks the connection held by this thread for the scope (when `outer`).
  struct Hold {
    Held& held;
    bool outer;
    Hold(Held& h, db::Connection& c, bool is_outer) : held(h), outer(is_outer) {
      if (!outer) return;
      held.conn = &c;
      held.owner.store(std::this_thread::get_id());
    }
    ~Hold() {
      if (!outer) return;
      held.owner.store(std::thread::id{});
      held.conn = nullptr;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };

  explicit BoardDatabase(std::shared_ptr<db::Database> db)
      : db_(std::move(db)), held_(std::make_shared<Held>()) {}

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Held> held_;
};

// --- How the operations run SQL (call under the store's lock) ---
// Values bind by position from 1: std::string_view / std::string for text,
// std::int64_t for integers, double for reals, an empty std::optional for
// NULL (kNull).

inline constexpr std::optional<std::int64_t> kNull{};

// The error of a statement given another number of values than it takes:
// "Wrong number of parameters passed to query. Got <got>, needed <needed>".
Error parameter_count_error(int got, int needed);

// Prepares `sql` (exactly one statement, not cached) and binds `args`; a
// count of values other than the statement's placeholders fails before
// anything runs.
template <class... Args>
Result<db::Statement> bound(db::Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (int needed = st->parameter_count(); needed != static_cast<int>(sizeof...(Args)))
    return fail(parameter_count_error(static_cast<int>(sizeof...(Args)), needed));
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  return st;
}

// A change: runs to completion and returns the number of changed rows.
template <class... Args>
Result<std::int64_t> run_change(db::Connection& c, std::string_view sql, const Args&... args) {
  auto st = bound(c, sql, args...);
  if (!st) return fail(st.error());
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  return c.changes();
}

template <class Reader>
using RowOf = typename std::invoke_result_t<Reader&, const db::Statement&>::value_type;

// An optional lookup: the first row read by `read` (a callable taking
// `const db::Statement&` and returning Result<T>), nothing when there is no
// row; further rows are ignored.
template <class Reader, class... Args>
Result<std::optional<RowOf<Reader>>> optional_row(db::Connection& c, std::string_view sql, Reader&& read,
                                                  const Args&... args) {
  auto st = bound(c, sql, args...);
  if (!st) return fail(st.error());
  auto more = st->step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<RowOf<Reader>>();
  auto row = read(std::as_const(*st));
  if (!row) return fail(row.error());
  return std::optional<RowOf<Reader>>(std::move(*row));
}

// A single-row read: as optional_row, with no row the error "Query returned
// no rows".
template <class Reader, class... Args>
Result<RowOf<Reader>> one_row(db::Connection& c, std::string_view sql, Reader&& read, const Args&... args) {
  auto row = optional_row(c, sql, std::forward<Reader>(read), args...);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
  return std::move(**row);
}

// A multi-row read: every row read by `read`, in the statement's order
// (db::collect_rows, which also walks a statement the caller prepared and
// bound itself). The first failing step or row drops what was gathered and
// is the result; no partial list comes back.
template <class Reader, class... Args>
Result<std::vector<RowOf<Reader>>> collect_rows(db::Connection& c, std::string_view sql, Reader&& read,
                                                const Args&... args) {
  auto st = bound(c, sql, args...);
  if (!st) return fail(st.error());
  return db::collect_rows(*st, std::forward<Reader>(read));
}

// Row readers shared by the listings: the text of column 0 (an id), and a
// text with a count (columns 0 and 1).
Result<std::string> read_first_text(const db::Statement& st);
Result<std::pair<std::string, std::int64_t>> read_text_and_count(const db::Statement& st);

// --- Fresh ids ---

// SQLite's primary-key clash (SQLITE_CONSTRAINT_PRIMARYKEY).
inline constexpr int kPrimaryKeyClashCode = 1555;
// How many times an id that clashed is drawn again before the clash is the
// operation's error.
inline constexpr int kFreshIdRedraws = 5;

// Calls `insert(id)` (returning Result<T> or Status) with new_id(prefix);
// when it fails with a primary-key clash a new id is drawn and tried again,
// up to kFreshIdRedraws times, after which the clash is the result. `draw`
// replaces new_id in tests.
template <class Insert>
auto with_fresh_id(std::string_view prefix, Insert&& insert,
                   const std::function<std::string(std::string_view)>& draw = new_id)
    -> std::invoke_result_t<Insert&, const std::string&> {
  for (int redraws = 0;; ++redraws) {
    const std::string id = draw(prefix);
    auto out = insert(id);
    if (out || out.error().code() != kPrimaryKeyClashCode || redraws == kFreshIdRedraws) return out;
  }
}

}  // namespace orv::board
