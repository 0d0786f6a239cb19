// The dispatcher tick's first five steps and its gate, over a real board.db
// seeded by hand, with real processes standing for workers.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "board_dispatch/dispatcher.h"
#include "support/board_store.h"
#include "support/environ_wait.h"
#include "support/scoped_env.h"
#include "support/sleep_child.h"

namespace orv::board::dispatcher {
namespace {

// A process whose environment marks it as the worker of `task_id`, in its
// own session as workers are; reaped (and killed if needed) on destruction.
class FakeWorker {
 public:
  // The mark is built before the fork, so the child only has to point at its own copy of the
  // string. The constructor returns once the mark is visible in the child's environment, so a tick
  // that runs afterwards finds a recognisable worker.
  explicit FakeWorker(const std::string& task_id) {
    const std::string mark = "ORV_BOARD_TASK=" + task_id;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // This array replaces the whole environment: the child carries the mark and a PATH and
      // inherits no other variable from the test process.
      char* envp[] = {const_cast<char*>(mark.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      ::execle("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr), envp);
      ::_exit(127);
    }
    // Until the child has run exec, /proc shows this process's environment.
    EXPECT_TRUE(orv::testing::wait_for_environ_entry(pid_, mark));
  }
  // Leaves neither a running child nor a zombie behind: a worker still alive is killed, and the
  // blocking waitpid() then collects it.
  ~FakeWorker() {
    if (ended()) return;  // never signal a pid that may have been reused
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Whether the process ended (reaping it when it did; the tick may have
  // reaped it already).
  bool ended() {
    int st = 0;
    // Once the child is reaped the answer is kept, because its pid may by then belong to another
    // process and must not be asked about again.
    if (reaped_) return true;
    const pid_t got = ::waitpid(pid_, &st, WNOHANG);
    // A return of 0 means the child still runs. ECHILD means there is no such child left to wait
    // for, which is what happens when the tick, running in this same process, collected it first.
    reaped_ = got == pid_ || (got < 0 && errno == ECHILD);
    return reaped_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A pid that named a process which has ended and been reaped.
pid_t dead_pid() {
  // The child exits at once and the blocking waitpid() collects it before the pid is returned, so
  // the pid does not even name a zombie.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class DispatchTick : public ::testing::Test {
 protected:
  // The variables that steer the gate are cleared for each test, so a value exported in the
  // surrounding shell cannot turn claiming on or off. A test that wants claiming has to set them
  // itself.
  DispatchTick() {
    env_.set("ORV_BOARD_REAL_SPAWN", nullptr);
    env_.set("ORV_BOARD_PLACEHOLDER_SPAWN", nullptr);
    env_.set("ORV_BOARD_PAUSE", nullptr);
  }

  // A running task with its current run r_<id>, claimed until `claim_until`
  // (an SQLite time expression), started `started_ago` seconds ago.
  void running(const std::string& id, long long pid, const std::string& claim_until = "'now', '+10 minutes'",
               int started_ago = 5, int failures = 0) {
    // Both rows get the same pid, and the task points at its run through current_run_id.
    // `claim_until` is pasted inside datetime(...), so it must bring its own quotes: "'now', '-1
    // minute'" gives a claim that lapsed a minute ago. A pid of 0 stands for a task with no worker
    // process to check.
    board_.exec("INSERT INTO tasks (id, title, status, claim_lock, claim_expires_at, current_run_id, worker_pid, "
                "consecutive_failures) VALUES ('" + id + "', 'T', 'running', 'lock', datetime(" + claim_until +
                "), 'r_" + id + "', " + std::to_string(pid) + ", " + std::to_string(failures) +
                ");"
                "INSERT INTO task_runs (id, task_id, attempt_no, worker_pid, started_at) VALUES ('r_" + id + "', '" +
                id + "', 1, " + std::to_string(pid) + ", strftime('%Y-%m-%d %H:%M:%f', 'now', '-" +
                std::to_string(started_ago) + " seconds'));");
  }

  // The config is default-built rather than read with from_env(), and the board's own folder is
  // passed along, which is where the tests place the worker logs and memory.db.
  Result<TickReport> tick(bool dry_run = false) {
    return dispatch_tick(board_.db(), DispatcherConfig{}, board_.dir(), nullptr, dry_run);
  }
  // The expectation is not fatal: a failed tick is reported with its error chain, and the test
  // goes on with an empty report instead of reading a value that is not there.
  TickReport ok_tick(bool dry_run = false) {
    auto r = tick(dry_run);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : TickReport{};
  }

  std::string status(const std::string& id) { return board_.one("SELECT status FROM tasks WHERE id = '" + id + "'"); }
  // One line per event in the order of insertion, as "kind payload actor". A task without events
  // gives an empty string, which the tests compare against to show that nothing was recorded.
  std::string events(const std::string& id) {
    std::string out;
    for (const auto& e : board_.texts("SELECT kind || ' ' || payload_json || ' ' || actor FROM task_events "
                                      "WHERE task_id = '" + id + "' ORDER BY id"))
      out += e + "\n";
    return out;
  }
  std::string run(const std::string& id) {
    // In SQL, joining with NULL gives NULL, so each column needs its own coalesce. A reclaimed run
    // without an error reads "reclaimed | -".
    return board_.one("SELECT coalesce(outcome, '-') || ' | ' || coalesce(error, '-') FROM task_runs WHERE id = 'r_" +
                      id + "'");
  }

  orv::testing::EnvGuard env_;
  orv::testing::BoardStore board_;
};

TEST(DispatcherConfigFromEnv, ReadsTheConcurrencyCeilingAndFixesTheRest) {
  struct Case {
    const char* value;
    std::uint64_t want;
  };
  // Surrounding blanks and a leading plus are accepted, and 0 is a real value. Everything else
  // falls back to 3: a negative number, a bare sign, trailing letters, an empty or unset variable,
  // and 18446744073709551616, which is one more than 64 unsigned bits can hold.
  const Case cases[] = {{" 7 ", 7}, {"+4", 4}, {"0", 0},    {"-1", 3},   {"abc", 3},
                        {"", 3},    {"+", 3},  {"7x", 3},   {"18446744073709551616", 3}, {nullptr, 3}};
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_BOARD_MAX_CONCURRENT", c.value);
    auto cfg = DispatcherConfig::from_env();
    // A null pointer must not be streamed as a C string, hence the substitute text for the unset
    // case.
    EXPECT_EQ(cfg.max_concurrent, c.want) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(cfg.claim_ttl_secs, 900u);
    EXPECT_EQ(cfg.max_parallel_per_tick, 5u);
    EXPECT_EQ(cfg.circuit_breaker_limit, 5u);
    EXPECT_EQ(cfg.default_max_runtime_secs, 1800u);
  }
}

TEST_F(DispatchTick, ALapsedClaimIsReclaimedAndTheFifthGivesUp) {
  // The limit is 5 failures in a row. t_a goes from 3 to 4 and may be tried again, t_b goes from 4
  // to 5 and is given up, and t_c has an unexpired claim and must stay as it is.
  running("t_a", dead_pid(), "'now', '-1 minute'", 5, 3);
  running("t_b", dead_pid(), "'now', '-1 minute'", 5, 4);
  running("t_c", 0, "'now', '+10 minutes'");
  ::testing::internal::CaptureStderr();
  auto r = ok_tick();
  // Both lapsed workers are already dead, so the line about terminating a live one must not
  // appear.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("stale-claim"), std::string::npos);
  // Giving up counts on top of reclaiming: t_b is in both totals.
  EXPECT_EQ(r.reclaimed, 2u);
  EXPECT_EQ(r.gave_up, 1u);
  EXPECT_EQ(r.crashed, 0u);  // reclaimed tasks are no longer running for step 2
  EXPECT_EQ(status("t_a"), "ready");
  EXPECT_EQ(events("t_a"), "reclaimed {\"reason\":\"ttl\",\"consecutive_failures\":4} system\n");
  EXPECT_EQ(status("t_b"), "blocked");
  EXPECT_EQ(events("t_b"),
            "reclaimed {\"reason\":\"ttl\",\"consecutive_failures\":5} system\n"
            "status_changed {\"status\":\"blocked\"} system\n"
            "gave_up {\"reason\":\"5 consecutive reclaims (ttl)\"} system\n");
  // The run keeps the outcome of the reclaim even though its task was given up; only the task's
  // status and events tell that.
  EXPECT_EQ(run("t_b"), "reclaimed | -");
  EXPECT_EQ(status("t_c"), "running");
}

TEST_F(DispatchTick, ALapsedClaimWithALiveWorkerTerminatesItFirst) {
  // The worker's mark names t_a, the same task whose claim has lapsed, so the live pid is
  // recognised as that task's own worker.
  FakeWorker worker("t_a");
  running("t_a", worker.pid(), "'now', '-1 minute'");
  ::testing::internal::CaptureStderr();
  auto r = ok_tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[board.dispatcher] stale-claim reclaim: worker pid " + std::to_string(worker.pid()) +
                     " still alive for t_a; terminating before reclaim"),
            std::string::npos)
      << err;
  EXPECT_EQ(r.reclaimed, 1u);
  EXPECT_EQ(status("t_a"), "ready");
  // The signal takes effect some time after the tick returns, so this polls for up to two seconds
  // (100 times 20 ms) and stops as soon as the worker is gone.
  for (int i = 0; i < 100 && !worker.ended(); ++i) ::usleep(20'000);
  EXPECT_TRUE(worker.ended());
}

TEST_F(DispatchTick, DeadWorkersAreJudgedByTheirLogAndLiveOnesLeftAlone) {
  FakeWorker live("t_live");
  orv::testing::SleepChild stranger;  // alive, but no worker of t_crash
  running("t_live", live.pid());
  running("t_clean", dead_pid());
  // The pid is alive, yet the task still counts as crashed: a live process is not enough, it has
  // to be this task's worker. This is the situation after a pid has been reused.
  running("t_crash", stranger.pid());
  // This task gets no log file at all, which is judged as a crash just like a log without a result
  // line. With 4 earlier failures it is the fifth.
  running("t_fifth", dead_pid(), "'now', '+10 minutes'", 5, 4);
  const auto logs = board_.dir() / ".orv" / "board" / "logs";
  std::filesystem::create_directories(logs);
  // Each stream is a temporary that is flushed and closed at the end of its statement, so the tick
  // reads complete files.
  std::ofstream(logs / "t_clean.log") << "{\"type\":\"assistant\"}\n{\"type\":\"result\",\"subtype\":\"success\"}\n";
  // The live worker's log already holds a result line, and the task must still be left alone: the
  // log is only a witness for workers that are gone.
  std::ofstream(logs / "t_live.log") << "{\"type\":\"result\"}\n";
  std::ofstream(logs / "t_crash.log") << "{\"type\":\"assistant\"}\n";

  auto r = ok_tick();
  EXPECT_EQ(r.protocol_violations, 1u);
  // These are t_crash and t_fifth; the clean exit is counted as a protocol violation instead.
  EXPECT_EQ(r.crashed, 2u);
  EXPECT_EQ(r.gave_up, 2u);  // the violation and the fifth crash
  EXPECT_EQ(r.reclaimed, 0u);

  EXPECT_EQ(status("t_live"), "running");
  EXPECT_EQ(events("t_live"), "");

  EXPECT_EQ(status("t_clean"), "blocked");
  EXPECT_EQ(run("t_clean"), "gave_up | protocol_violation: worker exited cleanly without calling board_complete");
  const std::string clean_events = events("t_clean");
  // A clean exit without completion blocks the task at the first occurrence, so it does not pass
  // through a reclaim or the failure count.
  EXPECT_EQ(clean_events.find("reclaimed"), std::string::npos);
  EXPECT_NE(clean_events.find("protocol_violation {\"log\":\"" + (logs / "t_clean.log").string() +
                              "\",\"pid\":"),
            std::string::npos)
      << clean_events;
  // The event is checked in two pieces because the pid between them came from dead_pid() and was
  // not kept.
  EXPECT_NE(clean_events.find("\"reason\":\"clean exit without board_complete\"} system"), std::string::npos);

  EXPECT_EQ(status("t_crash"), "ready");
  EXPECT_EQ(events("t_crash"), "reclaimed {\"reason\":\"crashed\",\"consecutive_failures\":1} system\n"
                               "crashed {\"pid\":" + std::to_string(stranger.pid()) + "} system\n");
  // The stranger must survive: a process that is not the task's worker is not signalled.
  EXPECT_TRUE(stranger.alive());

  EXPECT_EQ(status("t_fifth"), "blocked");
  EXPECT_NE(events("t_fifth").find("gave_up {\"reason\":\"5 consecutive reclaims (crashed)\"} system"),
            std::string::npos);
}

TEST_F(DispatchTick, RunsOverTheirLimitAreStoppedAtTheBoundary) {
  // With a limit of 60, a run of 61 seconds is stopped and one of 60 is not, so the limit has to
  // be passed and not merely reached. t_zero shows that 0 is a real limit, and t_default has none
  // of its own and falls under the 1800 second default.
  running("t_over", 0, "'now', '+10 minutes'", 61);
  running("t_at", 0, "'now', '+10 minutes'", 60);
  running("t_zero", 0, "'now', '+10 minutes'", 2);
  running("t_default", 0, "'now', '+10 minutes'", 1801);
  board_.exec("UPDATE tasks SET max_runtime_seconds = 60 WHERE id IN ('t_over', 't_at');"
              "UPDATE tasks SET max_runtime_seconds = 0 WHERE id = 't_zero';"
              // no current run: measured from the task's last update
              "INSERT INTO tasks (id, title, status, claim_lock, claim_expires_at, max_runtime_seconds, updated_at) "
              "VALUES ('t_norun', 'T', 'running', 'l', datetime('now', '+10 minutes'), 30, "
              "datetime('now', '-40 seconds'));");
  auto r = ok_tick();
  // Stopped are t_over, t_zero, t_default and t_norun, the last with 40 seconds since its update
  // against a limit of 30.
  EXPECT_EQ(r.timed_out, 4u);
  EXPECT_EQ(status("t_at"), "running");
  EXPECT_EQ(status("t_over"), "blocked");
  EXPECT_EQ(run("t_over"), "timed_out | runtime cap 60s exceeded");
  EXPECT_NE(events("t_over").find("timed_out {\"elapsed_seconds\":61,\"limit_seconds\":60} system"),
            std::string::npos)
      << events("t_over");
  EXPECT_EQ(run("t_zero"), "timed_out | runtime cap 0s exceeded");
  EXPECT_EQ(run("t_default"), "timed_out | runtime cap 1800s exceeded");
  EXPECT_EQ(status("t_norun"), "blocked");
  // Stopping must also release the claim, or the blocked task would still look held.
  EXPECT_EQ(board_.one("SELECT claim_lock IS NULL FROM tasks WHERE id = 't_over'"), "1");
}

TEST_F(DispatchTick, BudgetsWarnOnceAndStopAtTheCap) {
  running("t_soft", 0);
  running("t_cap", 0);
  running("t_tok", 0);
  // t_soft spent 1.5, above its soft cap of 1.0 but below its cap of 10, so it is only warned.
  // t_cap spent exactly its cap of 2.0 and is stopped: unlike the runtime limit, a budget cap
  // counts as exceeded once it is reached.
  board_.exec("UPDATE tasks SET budget_usd_soft_cap = 1.0, budget_usd_cap = 10 WHERE id = 't_soft';"
              "UPDATE task_runs SET usd_spent = 1.5 WHERE id = 'r_t_soft';"
              "UPDATE tasks SET budget_usd_cap = 2.0 WHERE id = 't_cap';"
              "UPDATE task_runs SET usd_spent = 2.0 WHERE id = 'r_t_cap';"
              "UPDATE tasks SET budget_tokens_cap = 100 WHERE id = 't_tok';"
              "UPDATE task_runs SET tokens_used = 250 WHERE id = 'r_t_tok';");
  auto r = ok_tick();
  EXPECT_EQ(r.budget_exceeded, 2u);
  EXPECT_EQ(status("t_soft"), "running");
  EXPECT_EQ(events("t_soft"), "budget_warning {\"soft_cap_usd\":1.0,\"used_usd\":1.5} system\n");
  EXPECT_EQ(status("t_cap"), "blocked");
  // The same amount is written in two ways: the run's error text drops the fraction and says 2,
  // while the event's JSON keeps 2.0.
  EXPECT_EQ(run("t_cap"), "budget_exceeded | usd cap 2 exceeded (used 2)");
  EXPECT_NE(events("t_cap").find("budget_exceeded {\"cap\":2.0,\"kind\":\"usd\",\"used\":2.0} system"),
            std::string::npos)
      << events("t_cap");
  EXPECT_EQ(run("t_tok"), "budget_exceeded | tokens cap 100 exceeded (used 250)");

  // The second tick sees the same spending. The blocked tasks are not stopped again, and the still
  // running t_soft gets no second warning.
  auto again = ok_tick();
  EXPECT_EQ(again.budget_exceeded, 0u);
  EXPECT_EQ(events("t_soft"), "budget_warning {\"soft_cap_usd\":1.0,\"used_usd\":1.5} system\n");
}

TEST_F(DispatchTick, TasksWhoseParentsAreDoneArePromoted) {
  // t_c1 has one parent and it is done. t_c2 has a done parent and a running one, so it must wait.
  // t_lone has no parents, which counts as all of them being done.
  board_.exec("INSERT INTO tasks (id, title, status) VALUES ('t_p', 'P', 'done'), ('t_q', 'Q', 'running'),"
              " ('t_c1', 'C', 'todo'), ('t_c2', 'C', 'todo'), ('t_lone', 'L', 'todo');"
              "INSERT INTO task_links (parent_id, child_id) VALUES ('t_p', 't_c1'), ('t_p', 't_c2'), ('t_q', 't_c2');");
  auto r = ok_tick();
  EXPECT_EQ(r.promoted, 2u);
  EXPECT_EQ(status("t_c1"), "ready");
  EXPECT_EQ(status("t_lone"), "ready");
  EXPECT_EQ(status("t_c2"), "todo");
  EXPECT_NE(events("t_c1").find("promoted {} system"), std::string::npos) << events("t_c1");
}

TEST_F(DispatchTick, TheGateLetsClaimingRunOnlyWhenNotDryNotPausedAndSwitchedOn) {
  struct Case {
    const char* pause;
    bool dry;
    const char* placeholder;
    bool message;  // the paused line
    bool claims;
  };
  // Only "1" and "true" in varied case pause the tick; "yes" and "1 " with a trailing blank do
  // not. A dry run is quiet even when paused, and without the placeholder switch nothing is
  // claimed and nothing is said.
  const Case cases[] = {
      {"1", false, "1", true, false},      {"True", false, "1", true, false},
      {"TRUE", false, "1", true, false},   {"yes", false, "1", false, true},
      {"1 ", false, "1", false, true},     {"1", true, "1", false, false},
      {nullptr, true, "1", false, false},  {nullptr, false, nullptr, false, false},
      {nullptr, false, "1", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pause ? c.pause : "-") + (c.dry ? " dry" : "") + (c.placeholder ? " placeholder" : ""));
    // Each case needs a fresh board, because a case that claims leaves both tasks running for the
    // next one.
    board_.exec("DELETE FROM task_events; DELETE FROM task_runs; DELETE FROM tasks;"
                "INSERT INTO tasks (id, title, status) VALUES ('t_r', 'R', 'ready'), ('t_p', 'P', 'todo');");
    env_.set("ORV_BOARD_PAUSE", c.pause);
    env_.set("ORV_BOARD_PLACEHOLDER_SPAWN", c.placeholder);
    ::testing::internal::CaptureStderr();
    auto r = ok_tick(c.dry);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[board.dispatcher] paused (ORV_BOARD_PAUSE=1); skipping claim+spawn") != std::string::npos,
              c.message)
        << err;
    if (!c.message && !c.claims) {
      // A dry run and a switched-off gate must both be silent, so only the pause explains itself.
      EXPECT_EQ(err, "");
    }
    // Steps 1 to 5 ran in every case.
    EXPECT_EQ(r.promoted, 1u);
    EXPECT_EQ(r.spawned, c.claims ? 2u : 0u);  // the ready task and the one just promoted
    EXPECT_EQ(status("t_r"), c.claims ? "running" : "ready");
  }
}

TEST_F(DispatchTick, AStoreErrorInAStepEndsTheTickKeepingEarlierWrites) {
  // One task for each of the first three steps: a lapsed claim, a dead worker and an overrun. The
  // third step is the one made to fail, so the first two show which writes survive.
  running("t_lapsed", dead_pid(), "'now', '-1 minute'");
  running("t_crash", dead_pid());
  running("t_late", 0, "'now', '+10 minutes'", 100);
  // The trigger refuses only the outcome 'timed_out', so the reclaiming writes of the earlier
  // steps to the same table go through.
  board_.exec("UPDATE tasks SET max_runtime_seconds = 10 WHERE id = 't_late';"
              "CREATE TRIGGER no_timeouts BEFORE UPDATE OF outcome ON task_runs WHEN NEW.outcome = 'timed_out' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = tick();
  // This one is fatal, because the next line reads the error, which exists only in a failed
  // result.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("refused"), std::string::npos) << r.error().chain();
  EXPECT_EQ(status("t_lapsed"), "ready");
  EXPECT_EQ(status("t_crash"), "ready");
  // The failed stop left nothing half done.
  EXPECT_EQ(status("t_late"), "running");
  // ABORT by itself undoes just the refused statement. An unchanged status and an empty event list
  // therefore show that the whole stop was undone as a unit.
  EXPECT_EQ(events("t_late"), "");
}

TEST_F(DispatchTick, AMissingOrUnopenableMemoryDatabaseIsNoObstacle) {
  running("t_lapsed", dead_pid(), "'now', '-1 minute'");
  ::testing::internal::CaptureStderr();
  auto r = ok_tick();
  // No memory.db exists yet, and its absence alone must not be reported.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.reclaimed, 1u);

  // Something that is there but no database: said once, and the tick runs.
  std::filesystem::create_directories(board_.dir() / "memory.db");
  // A second lapsed task is needed, since the first is already ready and stays so with claiming
  // switched off. The count is therefore 1 again below.
  running("t_lapsed2", dead_pid(), "'now', '-1 minute'");
  ::testing::internal::CaptureStderr();
  r = ok_tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A result of 0 from rfind() with start 0 means the text begins with this message, so nothing
  // was printed before it.
  EXPECT_EQ(err.rfind("[board.dispatcher] could not open memory.db for recall: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(r.reclaimed, 1u);
}

}  // namespace
}  // namespace orv::board::dispatcher
