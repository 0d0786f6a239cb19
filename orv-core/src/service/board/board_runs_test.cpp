// The board store's task lifecycle: reading tasks and runs, claims, runs,
// heartbeats, lapsed claims, promotion and the failure counter, on a real
// migrated board.db.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_database.h"
#include "board/task_types.h"
#include "support/board_store.h"

namespace orv::board {
namespace {

using testing::BoardStore;

// Creates a task through the store itself and returns its id. On failure it records the error and
// returns an empty string, so the calling test runs on.
std::string make(BoardStore& s, TaskStatus status = TaskStatus::Ready) {
  NewTask n;
  n.title = "task";
  n.status = status;
  n.actor = "cli";
  auto t = s.db().create_task(n);
  EXPECT_TRUE(t) << (t ? "" : t.error().chain());
  return t ? t->id : std::string();
}

// Reads one column as text, with NULL shown as the word NULL so that a missing value can be
// compared like any other. The column name goes straight into the SQL.
std::string col(BoardStore& s, const std::string& column, const std::string& id) {
  return s.one("SELECT ifnull(" + column + ", 'NULL') FROM tasks WHERE id = '" + id + "'");
}

// Seconds from the database's now to the task's claim expiry.
std::string claim_seconds_left(BoardStore& s, const std::string& id) {
  // Both times come from the database's clock, so the test does not depend on how the process
  // clock is rounded.
  return s.one("SELECT CAST(strftime('%s', claim_expires_at) - strftime('%s', 'now') AS INTEGER) "
               "FROM tasks WHERE id = '" + id + "'");
}

// An absent row is a success that holds nothing. The outer check is for the error, the inner one
// for the value.
TEST(BoardReadTasks, MissingRowsAreNothing) {
  BoardStore s;
  auto t = s.db().get_task("t_00000000");
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t);
  auto r = s.db().get_run("r_00000000");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  auto runs = s.db().list_runs("t_00000000");
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
}

TEST(BoardReadTasks, UnreadableRowFailsWithContext) {
  BoardStore s;
  const std::string id = make(s);
  // The row is still found by its id, but its creation time no longer parses. That tells a row
  // that cannot be read from one that is missing.
  s.exec("UPDATE tasks SET created_at = 'not a time' WHERE id = '" + id + "'");
  auto t = s.db().get_task(id);
  ASSERT_FALSE(t);
  // The message is the context that get_task adds, not the parse error beneath it.
  EXPECT_EQ(t.error().message(), "SELECT task");
}

// Only a ready task without a lock can be claimed. Each refusal must be a success holding false,
// and must leave the task as it was.
TEST(BoardClaims, ClaimCases) {
  BoardStore s;
  const std::string ready = make(s);
  const std::string todo = make(s, TaskStatus::Todo);

  auto won = s.db().claim_task(ready, "worker-1", 900);
  ASSERT_TRUE(won) << won.error().chain();
  EXPECT_TRUE(*won);
  EXPECT_EQ(col(s, "status", ready), "running");
  EXPECT_EQ(col(s, "claim_lock", ready), "worker-1");
  const std::string left = claim_seconds_left(s, ready);
  // The database clock may pass a second between the claim and this read, so one second less is
  // accepted.
  EXPECT_TRUE(left == "900" || left == "899") << left;
  // Claiming opens no run.
  EXPECT_EQ(col(s, "current_run_id", ready), "NULL");

  // By now the task is both running and locked. The second worker must be refused and the first
  // worker's lock must survive.
  auto again = s.db().claim_task(ready, "worker-2", 900);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(col(s, "claim_lock", ready), "worker-1");

  auto of_todo = s.db().claim_task(todo, "worker-1", 900);
  ASSERT_TRUE(of_todo);
  EXPECT_FALSE(*of_todo);
  EXPECT_EQ(col(s, "status", todo), "todo");

  // An unknown id is refused in the same way as a task that is taken, without an error.
  auto missing = s.db().claim_task("t_00000000", "worker-1", 900);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A ready task that still carries a lock is not claimable.
  const std::string locked = make(s);
  // The status stays ready here, so only the lock condition in the claim can refuse it.
  s.exec("UPDATE tasks SET claim_lock = 'stale' WHERE id = '" + locked + "'");
  auto of_locked = s.db().claim_task(locked, "worker-1", 900);
  ASSERT_TRUE(of_locked);
  EXPECT_FALSE(*of_locked);
}

// Runs one task through a crashed attempt and a second one that stays open, then checks the
// numbering, the order and the fields that are left empty.
TEST(BoardRuns, AttemptsCountUpAndListNewestFirst) {
  BoardStore s;
  const std::string id = make(s);
  auto first = s.db().start_run(id, std::optional<std::string_view>("default"));
  ASSERT_TRUE(first) << first.error().chain();
  // Ten characters are the prefix "r_" and eight more.
  EXPECT_EQ(first->size(), 10u);
  EXPECT_EQ(first->substr(0, 2), "r_");
  EXPECT_EQ(col(s, "current_run_id", id), *first);
  // The first run is closed before the second starts, as a retry would do; start_run itself does
  // not demand it.
  ASSERT_TRUE(s.db().finish_run(*first, RunOutcome::Crashed, std::nullopt, std::nullopt, "boom"));
  auto second = s.db().start_run(id, std::nullopt);
  ASSERT_TRUE(second);

  auto runs = s.db().list_runs(id);
  ASSERT_TRUE(runs) << runs.error().chain();
  ASSERT_EQ(runs->size(), 2u);
  // The second run comes first because the list descends by attempt number, so index 0 holds
  // attempt 2 and index 1 holds attempt 1.
  EXPECT_EQ((*runs)[0].id, *second);
  EXPECT_EQ((*runs)[0].attempt_no, 2);
  // A profile that was not given is stored as NULL and reads back as nothing, not as an empty
  // string.
  EXPECT_EQ((*runs)[0].profile, std::nullopt);
  EXPECT_EQ((*runs)[0].ended_at, std::nullopt);
  EXPECT_EQ((*runs)[1].attempt_no, 1);
  EXPECT_EQ((*runs)[1].profile, "default");
  EXPECT_EQ((*runs)[1].outcome, "crashed");
  EXPECT_EQ((*runs)[1].error, "boom");
  EXPECT_TRUE((*runs)[1].ended_at.has_value());

  auto got = s.db().get_run(*first);
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->task_id, id);
}

// start_run does not look the task up. The foreign key refuses the insert, and the error chain
// must still name that cause.
TEST(BoardRuns, StartRunOfMissingTaskWritesNothing) {
  BoardStore s;
  auto r = s.db().start_run("t_00000000", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("FOREIGN KEY"), std::string::npos) << r.error().chain();
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_runs"), "0");
}

TEST(BoardRuns, StartRunIsAtomicWhenTheTaskUpdateFails) {
  BoardStore s;
  const std::string id = make(s);
  // The trigger fires only when current_run_id is updated. The insert into task_runs therefore
  // succeeds first, and the failure comes at the last step of start_run.
  s.exec("CREATE TRIGGER test_fail BEFORE UPDATE OF current_run_id ON tasks "
         "BEGIN SELECT RAISE(ABORT, 'test trigger'); END;");
  auto r = s.db().start_run(id, std::nullopt);
  ASSERT_FALSE(r);
  // The run had already been inserted, so a count of 0 shows that the transaction was rolled back.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_runs"), "0");
  EXPECT_EQ(col(s, "current_run_id", id), "NULL");
}

// Two handles are two connections: the contest is decided in the file, not
// by one handle's lock.
TEST(BoardRuns, ClaimsAndAttemptsHoldAcrossConnections) {
  BoardStore s;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(make(s));
  auto other = BoardDatabase::open(s.path());
  ASSERT_TRUE(other) << other.error().chain();
  // Index 0 is the fixture's handle and index 1 the second one; each thread uses the handle of its
  // own number.
  std::vector<BoardDatabase*> handles = {&s.db(), &*other};

  // Each thread writes only its own element, so the counters need no lock. The shared list of
  // failures does.
  std::vector<int> wins(2, 0);
  std::vector<std::string> failures;
  std::mutex failures_mu;
  {
    // A jthread joins when it is destroyed, so the end of this block waits for both threads before
    // the results are read.
    std::vector<std::jthread> threads;
    for (int h = 0; h < 2; ++h) {
      // The thread number is captured by value because the loop variable changes while the threads
      // run.
      threads.emplace_back([&, h] {
        for (const std::string& id : ids) {
          auto won = handles[h]->claim_task(id, "w" + std::to_string(h), 900);
          if (!won) {
            std::lock_guard lock(failures_mu);
            failures.push_back(won.error().chain());
          } else if (*won) {
            ++wins[h];
          }
          // Both threads start runs of the same first task whether or not they won a claim: 2
          // threads times 20 rounds make 40 attempts that compete for numbers.
          auto run = handles[h]->start_run(ids.front(), std::nullopt);
          if (!run) {
            std::lock_guard lock(failures_mu);
            failures.push_back(run.error().chain());
          }
        }
      });
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Each of the 20 tasks is won exactly once. A higher sum would mean that a task was claimed
  // twice, a lower one that some task went to nobody.
  EXPECT_EQ(wins[0] + wins[1], 20);
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM tasks WHERE status = 'running'"), "20");
  // Every attempt of the shared task has its own number, 1 to 40.
  EXPECT_EQ(s.one("SELECT COUNT(DISTINCT attempt_no) || '|' || MIN(attempt_no) || '|' || "
                  "MAX(attempt_no) FROM task_runs"),
            "40|1|40");
}

// Covers a normal finish, an unknown run id, and a late finish of a run that is no longer current.
TEST(BoardRuns, FinishRunCases) {
  BoardStore s;
  const std::string id = make(s);
  ASSERT_TRUE(*s.db().claim_task(id, "w", 900));
  auto run = s.db().start_run(id, std::nullopt);
  ASSERT_TRUE(run);
  // Puts a process id on both the task and the run, to show that finishing clears the first and
  // keeps the second as a record.
  s.exec("UPDATE tasks SET worker_pid = 4242 WHERE id = '" + id + "'");
  s.exec("UPDATE task_runs SET worker_pid = 4242");

  ASSERT_TRUE(s.db().finish_run(*run, RunOutcome::Completed, "did it", "{\"k\":1}", std::nullopt));
  // The status is the caller's to set; the claim and the run pointer go.
  EXPECT_EQ(col(s, "status", id), "running");
  for (const char* c : {"claim_lock", "claim_expires_at", "current_run_id", "worker_pid"}) {
    EXPECT_EQ(col(s, c, id), "NULL") << c;
  }
  // One row is expected, so the text also shows that the missing error was stored as NULL and that
  // the end time was set.
  EXPECT_EQ(s.one("SELECT outcome || '|' || summary || '|' || metadata_json || '|' || "
                  "ifnull(error, 'NULL') || '|' || worker_pid || '|' || (ended_at IS NOT NULL) "
                  "FROM task_runs"),
            "completed|did it|{\"k\":1}|NULL|4242|1");

  // An unknown run id succeeds and changes nothing.
  EXPECT_TRUE(s.db().finish_run("r_00000000", RunOutcome::Blocked, std::nullopt, std::nullopt,
                                std::nullopt));
  // A run that is no longer its task's current run closes, the task stays.
  auto next = s.db().start_run(id, std::nullopt);
  ASSERT_TRUE(next);
  // Gives the task a new lock, standing for a claim made after the first run was over.
  s.exec("UPDATE tasks SET claim_lock = 'kept' WHERE id = '" + id + "'");
  // This run was already closed as completed. Closing it again must not reach the task, whose
  // pointer now names the next run.
  ASSERT_TRUE(s.db().finish_run(*run, RunOutcome::Reclaimed, std::nullopt, std::nullopt,
                                std::nullopt));
  EXPECT_EQ(col(s, "current_run_id", id), *next);
  EXPECT_EQ(col(s, "claim_lock", id), "kept");
}

// The mirror of the start_run case: closing the run succeeds, then the trigger stops the release
// of the task.
TEST(BoardRuns, FinishRunIsAtomicWhenTheTaskUpdateFails) {
  BoardStore s;
  const std::string id = make(s);
  auto run = s.db().start_run(id, std::nullopt);
  ASSERT_TRUE(run);
  s.exec("CREATE TRIGGER test_fail BEFORE UPDATE OF current_run_id ON tasks "
         "BEGIN SELECT RAISE(ABORT, 'test trigger'); END;");
  ASSERT_FALSE(s.db().finish_run(*run, RunOutcome::Completed, "s", std::nullopt, std::nullopt));
  // Both fields must be NULL again, which shows that the first update was undone with the second.
  EXPECT_EQ(s.one("SELECT ifnull(outcome, 'NULL') || ifnull(ended_at, 'NULL') FROM task_runs"),
            "NULLNULL");
}

TEST(BoardRuns, EveryOutcomeIsStorable) {
  const std::vector<std::string> texts = {"completed", "blocked",  "crashed",   "timed_out",
                                          "spawn_failed", "gave_up", "reclaimed", "budget_exceeded"};
  // The size is compared first, so an outcome added to kRunOutcomes without a text here fails
  // before the loop can index past the list.
  ASSERT_EQ(kRunOutcomes.size(), texts.size());
  BoardStore s;
  const std::string id = make(s);
  // Both lists must have the same order. Each outcome goes to text, back again, and through a real
  // row, so a schema that refuses one of them would show here.
  for (std::size_t i = 0; i < kRunOutcomes.size(); ++i) {
    EXPECT_EQ(run_outcome_text(kRunOutcomes[i]), texts[i]);
    EXPECT_EQ(parse_run_outcome(texts[i]), kRunOutcomes[i]);
    auto run = s.db().start_run(id, std::nullopt);
    ASSERT_TRUE(run);
    ASSERT_TRUE(s.db().finish_run(*run, kRunOutcomes[i], std::nullopt, std::nullopt, std::nullopt))
        << texts[i];
    EXPECT_EQ(s.one("SELECT outcome FROM task_runs WHERE id = '" + *run + "'"), texts[i]);
  }
  // "done" is the text of a task status, not of a run outcome, so it must not parse.
  EXPECT_EQ(parse_run_outcome("done"), std::nullopt);
}

TEST(BoardHeartbeat, KeepsALiveClaimAndOnlyStampsOthers) {
  BoardStore s;
  const std::string running = make(s);
  // Claimed for 60 seconds only, so that a later reading near 900 can come only from the
  // heartbeat.
  ASSERT_TRUE(*s.db().claim_task(running, "w", 60));
  const std::string idle = make(s);
  // Ready and without a lock: both conditions for extending the claim are missing.
  s.exec("UPDATE tasks SET claim_expires_at = '2000-01-01 00:00:00' WHERE id = '" + idle + "'");
  const std::string unclaimed = make(s);
  // Running but without a lock, so the status alone must not be enough to extend the expiry.
  s.exec("UPDATE tasks SET status = 'running', claim_expires_at = '2000-01-01 00:00:00' "
         "WHERE id = '" + unclaimed + "'");

  // All three tasks get their heartbeat time; they differ only in what happens to the expiry.
  for (const std::string& id : {running, idle, unclaimed}) {
    EXPECT_EQ(col(s, "last_heartbeat_at", id), "NULL");
    ASSERT_TRUE(s.db().heartbeat(id));
    EXPECT_NE(col(s, "last_heartbeat_at", id), "NULL");
  }
  // The running, claimed task now lives 900 s from the heartbeat.
  const std::string left = claim_seconds_left(s, running);
  EXPECT_TRUE(left == "900" || left == "899") << left;
  EXPECT_EQ(col(s, "claim_expires_at", idle), "2000-01-01 00:00:00");
  EXPECT_EQ(col(s, "claim_expires_at", unclaimed), "2000-01-01 00:00:00");
  // A heartbeat for an unknown task is a success that changes nothing.
  EXPECT_TRUE(s.db().heartbeat("t_00000000"));
}

// Places one claim a second before the instant, one on it and one a second after it, plus one task
// without an expiry and one that is not running.
TEST(BoardClaims, ExpiredClaimsBoundary) {
  BoardStore s;
  const std::string before = make(s);
  const std::string at = make(s);
  const std::string after = make(s);
  const std::string no_expiry = make(s);
  const std::string not_running = make(s);
  // Has no WHERE, so all five tasks start out running and locked; the updates below then change
  // one at a time.
  s.exec("UPDATE tasks SET status = 'running', claim_lock = 'w'");
  s.exec("UPDATE tasks SET claim_expires_at = '2026-01-01 11:59:59' WHERE id = '" + before + "'");
  s.exec("UPDATE tasks SET claim_expires_at = '2026-01-01 12:00:00' WHERE id = '" + at + "'");
  s.exec("UPDATE tasks SET claim_expires_at = '2026-01-01 12:00:01' WHERE id = '" + after + "'");
  // This expiry is years in the past, so only the blocked status keeps the task out of the result.
  s.exec("UPDATE tasks SET claim_expires_at = '2020-01-01 00:00:00', status = 'blocked' "
         "WHERE id = '" + not_running + "'");
  using namespace std::chrono;
  // Noon UTC on 1 January 2026, the same moment as the text stored for the middle task.
  const system_clock::time_point instant =
      sys_days{year{2026} / January / 1} + hours{12};
  auto ids = s.db().expired_claims(instant);
  ASSERT_TRUE(ids) << ids.error().chain();
  // Only 11:59:59 is earlier than 12:00:00. The equal time is left out because the comparison is
  // strict.
  EXPECT_EQ(*ids, std::vector<std::string>{before});
}

TEST(BoardPromotion, PromoteUnblockedCases) {
  BoardStore s;
  const std::string child = make(s, TaskStatus::Todo);
  const std::string done_parent = make(s, TaskStatus::Done);
  const std::string running_parent = make(s, TaskStatus::Running);
  const std::string archived_child = make(s, TaskStatus::Todo);
  const std::string archived_parent = make(s, TaskStatus::Archived);
  const std::string orphan = make(s, TaskStatus::Todo);
  const std::string ready = make(s);
  // The child waits for two parents, one done and one running; the archived child has a single,
  // archived parent; the orphan has no link at all.
  s.exec("INSERT INTO task_links (parent_id, child_id) VALUES ('" + done_parent + "', '" + child +
         "'), ('" + running_parent + "', '" + child + "'), ('" + archived_parent + "', '" +
         archived_child + "')");

  auto first = s.db().promote_unblocked();
  ASSERT_TRUE(first) << first.error().chain();
  // One finished parent out of two is not enough, and an archived parent does not count as done.
  // The task that was ready from the start is not reported either.
  EXPECT_EQ(*first, std::vector<std::string>{orphan});
  EXPECT_EQ(col(s, "status", child), "todo");
  EXPECT_EQ(col(s, "status", archived_child), "todo");
  EXPECT_EQ(col(s, "status", ready), "ready");

  // Completes the child's last open parent, so the next call must move exactly that child.
  s.exec("UPDATE tasks SET status = 'done' WHERE id = '" + running_parent + "'");
  auto second = s.db().promote_unblocked();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::vector<std::string>{child});
  EXPECT_EQ(col(s, "status", child), "ready");
  auto none = s.db().promote_unblocked();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(BoardFailures, BumpResetAndSoftWarning) {
  BoardStore s;
  const std::string id = make(s);
  s.exec("UPDATE tasks SET last_failure_error = 'bad' WHERE id = '" + id + "'");
  auto one = s.db().bump_failures(id);
  auto two = s.db().bump_failures(id);
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(*one, 1);
  EXPECT_EQ(*two, 2);
  // Bumping changes only the count; the stored error text stays until the reset.
  EXPECT_EQ(col(s, "last_failure_error", id), "bad");
  ASSERT_TRUE(s.db().reset_failures(id));
  EXPECT_EQ(col(s, "consecutive_failures", id), "0");
  EXPECT_EQ(col(s, "last_failure_error", id), "NULL");

  // Bumping an unknown task is an error because there is no new count to return, while the reset
  // below has nothing to return and succeeds.
  auto missing = s.db().bump_failures("t_00000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
  EXPECT_TRUE(s.db().reset_failures("t_00000000"));

  EXPECT_EQ(col(s, "budget_soft_warned", id), "0");
  ASSERT_TRUE(s.db().mark_budget_soft_warned(id));
  EXPECT_EQ(col(s, "budget_soft_warned", id), "1");
  EXPECT_TRUE(s.db().mark_budget_soft_warned("t_00000000"));
}


}  // namespace
}  // namespace orv::board
