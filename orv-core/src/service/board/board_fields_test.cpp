/*
 * Checks the board operations on claims, queues, single fields, budgets, run spend, metadata and
 * status counts against a real SQLite store. Each test fills the tables with plain SQL, calls one
 * operation through the handle and reads the rows back with SQL, so a wrong write cannot be hidden
 * by a matching wrong read. Most expectations join several columns into one line of text, with a
 * dash for NULL. Several tests run their cases in sequence on the same rows, so the order of those
 * cases is part of the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_database.h"
#include "support/board_store.h"

namespace orv::board {
namespace {

using Lines = std::vector<std::string>;

class BoardFields : public ::testing::Test {
 protected:
  // The columns are pasted in as an SQL expression that has to come to a single value. Parts that
  // may be NULL need coalesce, since joining text with NULL makes the whole result NULL.
  std::string task_row(std::string_view columns, std::string_view id = "t_a") {
    return board_.one("SELECT " + std::string(columns) + " FROM tasks WHERE id = '" + std::string(id) + "'");
  }
  // Reduces tasks to their ids in the order received. ASSERT cannot be used in a function that
  // returns a value, so a failed query is recorded by hand and gives an empty list.
  static Lines ids(const Result<std::vector<Task>>& tasks) {
    Lines out;
    if (!tasks) {
      ADD_FAILURE() << tasks.error().chain();
      return out;
    }
    for (const auto& t : *tasks) out.push_back(t.id);
    return out;
  }

  orv::testing::BoardStore board_;
};

TEST_F(BoardFields, ReclaimEndsOpenRunsAndHandsTheTaskBack) {
  struct Case {
    ReclaimReason reason;
    const char* text;
  };
  const Case cases[] = {{ReclaimReason::Ttl, "ttl"}, {ReclaimReason::Crashed, "crashed"},
                        {ReclaimReason::Manual, "manual"}};
  // Matches the failure count inserted below and goes up before each comparison, so the three
  // reclaims must return 3, 4 and 5.
  std::int64_t expected = 2;
  board_.exec(
      "INSERT INTO tasks (id, title, status, consecutive_failures) VALUES ('t_a', 'A', 'running', 2);"
      "INSERT INTO task_runs (id, task_id, attempt_no, ended_at, outcome) "
      "VALUES ('r_old', 't_a', 1, '2026-01-01 00:00:00', 'crashed');");
  for (const auto& c : cases) {
    EXPECT_EQ(reclaim_reason_text(c.reason), c.text);
    // Claims the task anew for each reason, with a fresh open run and every claim column filled,
    // so the empty columns checked later are the work of this reclaim. The old run is attempt 1,
    // which makes the new ones 2, 3 and 4.
    board_.exec(
        "INSERT INTO task_runs (id, task_id, attempt_no) VALUES ('r_" + std::string(c.text) +
        "', 't_a', (SELECT max(attempt_no) + 1 FROM task_runs));"
        "UPDATE tasks SET status = 'running', claim_lock = 'w', claim_expires_at = '2030-01-01 00:00:00', "
        "current_run_id = 'r_" +
        c.text + "', worker_pid = 12 WHERE id = 't_a';");
    auto count = board_.db().reclaim_task("t_a", c.reason);
    ASSERT_TRUE(count) << count.error().chain();
    EXPECT_EQ(*count, ++expected);
    // The four dashes stand for the lock, its expiry, the current run and the worker's process id,
    // all NULL again.
    EXPECT_EQ(task_row("status || ' ' || coalesce(claim_lock, '-') || coalesce(claim_expires_at, '-') || "
                       "coalesce(current_run_id, '-') || coalesce(worker_pid, '-') || ' ' || consecutive_failures"),
              "ready ---- " + std::to_string(expected));
    EXPECT_EQ(board_.one("SELECT outcome || ' ' || (ended_at IS NOT NULL) FROM task_runs WHERE id = 'r_" +
                         std::string(c.text) + "'"),
              "reclaimed 1");
    // The highest id is the event just written. Its run_id stays empty, although the reclaim
    // closed a run.
    EXPECT_EQ(board_.one("SELECT kind || ' ' || payload_json || ' ' || actor || ' ' || coalesce(run_id, '-') "
                         "FROM task_events ORDER BY id DESC LIMIT 1"),
              "reclaimed {\"reason\":\"" + std::string(c.text) +
                  "\",\"consecutive_failures\":" + std::to_string(expected) + "} system -");
  }
  // A closed run keeps its end.
  EXPECT_EQ(board_.one("SELECT outcome || ' ' || ended_at FROM task_runs WHERE id = 'r_old'"),
            "crashed 2026-01-01 00:00:00");
  // One event for each of the three reclaims, so none wrote a second.
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_events"), "3");
}

TEST_F(BoardFields, AFailedReclaimChangesNothing) {
  board_.exec(
      "INSERT INTO tasks (id, title, status, claim_lock) VALUES ('t_a', 'A', 'running', 'w');"
      "INSERT INTO task_runs (id, task_id, attempt_no) VALUES ('r_1', 't_a', 1);");
  // Both updates match no row and pass without error. It is the read of the failure count that
  // notices the missing task, hence the general message without the task's id.
  auto missing = board_.db().reclaim_task("t_missing", ReclaimReason::Ttl);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Query returned no rows");

  // The event, the last statement, fails: the run and the task stay as they were.
  board_.exec(
      "CREATE TRIGGER refuse_events BEFORE INSERT ON task_events "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  // The trigger aborts the insert after the run was ended and the task released in the same
  // transaction. The rows below show both changes taken back: an open run, the claim 'w' and a
  // count of 0.
  ASSERT_FALSE(board_.db().reclaim_task("t_a", ReclaimReason::Crashed));
  EXPECT_EQ(board_.one("SELECT coalesce(outcome, '-') || ' ' || (ended_at IS NULL) FROM task_runs"), "- 1");
  EXPECT_EQ(task_row("status || ' ' || claim_lock || ' ' || consecutive_failures"), "running w 0");
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_events"), "0");
}

TEST_F(BoardFields, QueuesOfferRunningAndReadyUnclaimedTasks) {
  // Three tasks must stay out of the ready queue: t_locked is ready but claimed, t_run is running
  // and t_todo has not got that far. Two of them have priority 99, so a missing filter would put
  // them first.
  board_.exec(
      "INSERT INTO tasks (id, title, status, priority, created_at, claim_lock) VALUES"
      " ('t_low', 'L', 'ready', 50, '2026-01-01 00:00:00', NULL),"
      " ('t_late', 'H2', 'ready', 90, '2026-01-03 00:00:00', NULL),"
      " ('t_early', 'H1', 'ready', 90, '2026-01-02 00:00:00', NULL),"
      " ('t_locked', 'X', 'ready', 99, '2026-01-01 00:00:00', 'w'),"
      " ('t_run', 'R', 'running', 10, '2026-01-01 00:00:00', 'w'),"
      " ('t_todo', 'T', 'todo', 99, '2026-01-01 00:00:00', NULL);");
  struct Case {
    std::int64_t limit;
    Lines ids;
  };
  // The two tasks at 90 come before the one at 50, and the earlier of the pair leads although it
  // was inserted later. A limit of -1 returns everything, just as 10 does, and 0 returns nothing.
  const Case cases[] = {
      {10, {"t_early", "t_late", "t_low"}},
      {-1, {"t_early", "t_late", "t_low"}},
      {2, {"t_early", "t_late"}},
      {0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(board_.db().ready_tasks(c.limit)), c.ids) << c.limit;
  EXPECT_EQ(ids(board_.db().running_tasks()), Lines{"t_run"});
}

TEST_F(BoardFields, SingleFieldWritesSetClearAndIgnoreMissingTasks) {
  board_.exec("INSERT INTO tasks (id, title, updated_at) VALUES ('t_a', 'A', '2000-01-01 00:00:00');");
  ASSERT_TRUE(board_.db().set_assignee("t_a", "coder"));
  ASSERT_TRUE(board_.db().set_current_step_key("t_a", "build"));
  EXPECT_EQ(task_row("assignee || ' ' || current_step_key || ' ' || (updated_at > '2000')"), "coder build 1");
  // An empty value clears the column instead of leaving it alone, which differs from an absent cap
  // in set_budget.
  ASSERT_TRUE(board_.db().set_assignee("t_a", std::nullopt));
  ASSERT_TRUE(board_.db().set_current_step_key("t_a", std::nullopt));
  EXPECT_EQ(task_row("coalesce(assignee, '-') || coalesce(current_step_key, '-')"), "--");
  // Neither call reports an unknown task; a caller that needs to know has to look for itself.
  EXPECT_TRUE(board_.db().set_assignee("t_missing", "x"));
  EXPECT_TRUE(board_.db().set_current_step_key("t_missing", "x"));
}

TEST_F(BoardFields, BudgetCapsChangeOnlyWhatIsGiven) {
  board_.exec(
      "INSERT INTO tasks (id, title, budget_usd_cap, budget_usd_soft_cap, budget_tokens_cap, "
      "budget_runtime_seconds_cap) VALUES ('t_a', 'A', 5.0, 4.0, 1000, 60);");
  // Reads all four caps at once, so each case also proves that the caps it did not name were left
  // alone.
  const char* caps =
      "coalesce(budget_usd_cap, '-') || ' ' || coalesce(budget_usd_soft_cap, '-') || ' ' || "
      "coalesce(budget_tokens_cap, '-') || ' ' || coalesce(budget_runtime_seconds_cap, '-')";
  struct Case {
    const char* name;
    BudgetCaps caps;
    const char* after;
  };
  // Each case starts from what the previous one left. The soft cap of 2.5 set in the second case
  // is still expected in the third and fourth, so reordering the list breaks the expected texts.
  const Case cases[] = {
      {"nothing given", {}, "5.0 4.0 1000 60"},
      {"soft cap only", {.usd_soft_cap = std::optional<double>(2.5)}, "5.0 2.5 1000 60"},
      {"integer caps", {.tokens_cap = std::optional<std::int64_t>(7), .runtime_seconds_cap = std::optional<std::int64_t>(9)},
       "5.0 2.5 7 9"},
      {"clear one", {.usd_cap = std::optional<double>()}, "- 2.5 7 9"},
      {"clear all",
       {std::optional<double>(), std::optional<double>(), std::optional<std::int64_t>(), std::optional<std::int64_t>()},
       "- - - -"},
  };
  for (const auto& c : cases) {
    auto done = board_.db().set_budget("t_a", c.caps);
    ASSERT_TRUE(done) << c.name << ": " << done.error().chain();
    EXPECT_EQ(task_row(caps), c.after) << c.name;
  }
  // Nothing given touches nothing, so even a missing task succeeds; a cap on
  // a missing task names it.
  EXPECT_TRUE(board_.db().set_budget("t_missing", {}));
  // Unlike the single field writes above, a budget write that matches no task is an error.
  auto missing = board_.db().set_budget("t_missing", {.usd_cap = std::optional<double>(1.0)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "task 't_missing' not found");
}

TEST_F(BoardFields, RunSpendAddsSignedDeltas) {
  board_.exec(
      "INSERT INTO tasks (id, title) VALUES ('t_a', 'A');"
      "INSERT INTO task_runs (id, task_id, attempt_no, tokens_used, usd_spent) VALUES ('r_1', 't_a', 1, NULL, NULL);");
  // Both columns start as NULL, which has to count as zero: two additions of 100 and 0.01 give 200
  // and 0.02.
  ASSERT_TRUE(board_.db().add_run_spend("r_1", 100, 0.01));
  ASSERT_TRUE(board_.db().add_run_spend("r_1", 100, 0.01));
  EXPECT_EQ(board_.one("SELECT tokens_used || ' ' || printf('%.4f', usd_spent) FROM task_runs"), "200 0.0200");
  // A negative delta corrects spend already booked: 200 less 50 is 150, and 0.02 less 0.005 is
  // 0.015.
  ASSERT_TRUE(board_.db().add_run_spend("r_1", -50, -0.005));
  EXPECT_EQ(board_.one("SELECT tokens_used || ' ' || printf('%.4f', usd_spent) FROM task_runs"), "150 0.0150");
  auto missing = board_.db().add_run_spend("r_none", 1, 1.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "run 'r_none' not found");
}

TEST_F(BoardFields, MetadataIsAbsentUntilSetAndKeepsTheLastValue) {
  auto absent = board_.db().get_metadata("spawns_2026-12-29");
  // A key never written is no failure: the call succeeds and the optional inside it is empty.
  ASSERT_TRUE(absent) << absent.error().chain();
  EXPECT_EQ(*absent, std::nullopt);
  ASSERT_TRUE(board_.db().set_metadata("spawns_2026-12-29", "1"));
  ASSERT_TRUE(board_.db().set_metadata("spawns_2026-12-29", "2"));
  EXPECT_EQ(board_.db().get_metadata("spawns_2026-12-29").value(), "2");
  // The second write replaced the row; it did not add another one beside it.
  EXPECT_EQ(board_.one("SELECT count(*) FROM board_metadata WHERE key = 'spawns_2026-12-29'"), "1");
}

TEST_F(BoardFields, StatusCountsArePerStatusOfOneBoard) {
  // The fourth task belongs to another board and must not appear in the counts of default, nor the
  // first three in those of other.
  board_.exec(
      "INSERT INTO boards (id, display_name) VALUES ('other', 'Other');"
      "INSERT INTO tasks (id, title, status, board_id) VALUES"
      " ('t_1', '1', 'todo', 'default'), ('t_2', '2', 'done', 'default'), ('t_3', '3', 'todo', 'default'),"
      " ('t_4', '4', 'ready', 'other');");
  using Counts = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(board_.db().status_counts("default").value(), (Counts{{"done", 1}, {"todo", 2}}));
  EXPECT_EQ(board_.db().status_counts("other").value(), (Counts{{"ready", 1}}));
  // A board that does not exist is not an error; it simply has no tasks to count.
  EXPECT_EQ(board_.db().status_counts("none").value(), Counts{});
}

}  // namespace
}  // namespace orv::board
