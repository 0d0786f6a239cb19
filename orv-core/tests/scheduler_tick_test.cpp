// The scheduler's tick over a real core file in a temporary project: what
// each run leaves (run row, work-log line, today's count, the task's next
// state), the caps and gates, the lock files and their sweep, overlapping
// ticks, and children started from a fixture program in place of orv-core.
#include "scheduler/tick.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "scheduler/lock_files.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
namespace sch = orv::scheduler;

// The pid of a process that has ended and been reaped.
std::string dead_pid() {
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush its copied buffers. The parent must reap it: until then the ended child remains as a
  // zombie and its pid still exists.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::to_string(child);
}

// Runs ticks in this process against a real core file, with two parts replaced: seams_ supplies
// the machine-wide counts, and exe_ is a script that stands where the tick would start orv-core.
// The script reads its settings from the environment it inherits, so tests steer it through env_.
class Tick : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_TZ", "Europe/London");
    // Values from the surrounding environment would move the caps and timeouts that the tests
    // count on, so they are cleared and each test sets what it needs.
    for (const char* name :
         {"DEBUG", "ORV_SCHEDULER_MAX_RUNS_PER_DAY", "ORV_MAX_PROCESSES",
          "ORV_SCHEDULER_TASK_TIMEOUT_SECS", "ORV_ALLOW_RETIRED_MEMORY_PROMOTE"})
      env_.set(name, nullptr);
    env_.set("ORV_SCHEDULER_USE_PLANNING", "0");
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // Real counts would include whatever else runs on the machine, and a busy one would defer the
    // tasks.
    seams_.running_instances = [] { return 0u; };
    seams_.assistant_sessions = [] { return 0u; };
    // A stand-in for orv-core: records its arguments and ORV_INTERNAL, then
    // sleeps for $FIXTURE_SLEEP seconds and exits with $FIXTURE_EXIT.
    exe_ = dir_.write("bin/fixture",
                      "#!/bin/sh\n"
                      "printf '%s|' \"$@\" >> \"$FIXTURE_LOG\"\n"
                      "printf 'internal=%s\\n' \"$ORV_INTERNAL\" >> \"$FIXTURE_LOG\"\n"
                      "sleep \"${FIXTURE_SLEEP:-0}\"\n"
                      "exit \"${FIXTURE_EXIT:-0}\"\n");
    // The script is started as a program and so needs its execute bit.
    fs::permissions(exe_, fs::perms::owner_all);
    log_ = dir_.path() / "fixture.log";
    env_.set("FIXTURE_LOG", log_.c_str());
    env_.set("FIXTURE_SLEEP", "0");
    env_.set("FIXTURE_EXIT", "0");
  }

  // The text "NULL" for next_run_at stands for an SQL NULL, which the tick treats as due at once.
  // The arguments are pasted between single quotes as they are, so they must not contain one.
  std::int64_t insert(std::string_view name, std::string_view schedule, std::string_view type,
                      std::string_view payload_type, std::string_view payload,
                      std::string_view next_run_at = "NULL", int one_shot = 0) {
    const std::string next =
        next_run_at == "NULL" ? std::string("NULL") : "'" + std::string(next_run_at) + "'";
    exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, "
               "payload, one_shot, next_run_at) VALUES ('" +
                   std::string(name) + "', '" + std::string(schedule) + "', '" +
                   std::string(type) + "', '" + std::string(payload_type) + "', '" +
                   std::string(payload) + "', " + std::to_string(one_shot) + ", " + next + ")");
    return std::stoll(one(*db_, "SELECT max(id) FROM scheduled_tasks"));
  }

  // Returns how many tasks the tick handled. An error fails the test here and then reads as 0, so
  // a test that expects 0 cannot pass by way of a failed tick.
  std::uint64_t tick() {
    auto ran = sch::tick(*db_, dir_.path(), exe_, seams_);
    EXPECT_TRUE(ran) << ran.error().chain();
    return ran.value_or(0);
  }

  // One line per run in the order they were recorded. A missing reason or meta becomes empty text,
  // because a NULL would otherwise swallow the whole line.
  std::vector<std::string> runs() {
    return texts(*db_,
                 "SELECT task_id || '|' || status || '|' || ifnull(reason, '') || '|' || "
                 "ifnull(meta, '') FROM scheduled_task_runs ORDER BY id");
  }
  std::vector<std::string> work_logs() {
    return texts(*db_, "SELECT message || '|' || category || '|' || source || '|' || agent_type "
                       "|| '|' || ifnull(metadata, 'NULL') FROM work_logs ORDER BY id");
  }
  // No row yet means nothing has been counted, and reads as 0.
  std::string today_count() {
    return one(*db_, "SELECT ifnull((SELECT run_count FROM scheduler_daily_runs), 0)");
  }
  // The script creates the file on its first start, so an empty result means that no child was
  // started.
  std::string fixture_log() { return fs::exists(log_) ? read_file(log_) : std::string(); }

  EnvGuard env_;
  TempDir dir_;
  db::DatabasePtr db_;
  sch::TickSeams seams_;
  fs::path exe_;
  fs::path log_;
};

TEST_F(Tick, NothingDueWritesOnlyTheZone) {
  insert("later", "5m", "every", "query", "x", "2999-01-01T00:00:00.000Z");
  EXPECT_EQ(tick(), 0u);
  EXPECT_EQ(one(*db_, "SELECT value FROM metadata WHERE key = 'scheduler.last_user_zone'"),
            "Europe/London");
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(work_logs().empty());
  EXPECT_EQ(fixture_log(), "");
}

TEST_F(Tick, AZoneChangeRetimesTheUserZoneTasksOnce) {
  const auto id = insert("morning", "09:00", "at", "query", "x", "2999-01-01T00:00:00.000Z");
  exec(*db_, "UPDATE scheduled_tasks SET timezone = '@user'");
  // A stored zone that differs from the configured one is what sets off the retiming. The task
  // itself is not due, so the tick still handles nothing.
  exec(*db_, "INSERT INTO metadata (key, value) VALUES ('scheduler.last_user_zone', 'host')");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tick(), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[scheduler] user zone is now Europe/London \u2014 rebased 1 task(s)"),
            std::string::npos)
      << err;
  // 09:00 in London is 09:00 UTC in winter and 08:00 in summer, so only the zero minutes and
  // seconds can be checked all year round.
  const std::string next = db_->get_task_next_run_at(id).value_or("");
  EXPECT_NE(next, "2999-01-01T00:00:00.000Z");
  EXPECT_TRUE(next.ends_with(":00:00.000Z")) << next;

  ::testing::internal::CaptureStderr();
  // The first tick stored the new zone, so this one finds no change and stays silent.
  EXPECT_EQ(tick(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Three tasks are due, but a tick takes only two of these kinds. The first handles the heartbeat
// and the skill run, and the commitment waits for the second.
TEST_F(Tick, TheGatewayKindsTwoPerTick) {
  // The heartbeat is off by default: skipped and moved on, with no run of
  // its own. The bad skill-run and commitment payloads are could_not runs.
  const auto hb = insert("hb", "5m", "every", "gateway_chat", "check in");
  const auto sr = insert("sr", "5m", "every", "skill_run", "x");
  const auto cm = insert("cm", "5m", "every", "commitment", "x");
  EXPECT_EQ(tick(), 2u);
  EXPECT_EQ(runs(), (std::vector<std::string>{
                        std::to_string(sr) +
                        "|could_not|skill_run: bad payload (need {skill_id, conversation_id}): x|"
                        "{\"skill_run\":true,\"payload\":\"x\"}"}));
  EXPECT_EQ(work_logs(),
            (std::vector<std::string>{
                "[scheduler] Ran task \"sr\" (task_id:" + std::to_string(sr) +
                "): skill_run: bad payload (need {skill_id, conversation_id}): x|scheduler|ld4|scheduler|"
                "{\"skill_run\":true,\"payload\":\"x\"}"}));
  // The skipped heartbeat does not count towards the day, but the failed skill run does.
  EXPECT_EQ(today_count(), "1");
  // Both moved five minutes past the tick's start; the third stays due.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM scheduled_tasks WHERE next_run_at > "
                      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+4 minutes') AND last_run_at IS NOT "
                      "NULL"),
            "2");
  EXPECT_NE(db_->get_task_next_run_at(hb), std::nullopt);
  // Still NULL, so the commitment was not touched and is due in the next tick.
  EXPECT_EQ(db_->get_task_next_run_at(cm), std::nullopt);

  EXPECT_EQ(tick(), 1u);
  EXPECT_EQ(today_count(), "2");
  EXPECT_EQ(one(*db_, "SELECT status || '|' || reason FROM scheduled_task_runs WHERE task_id = " +
                          std::to_string(cm)),
            "could_not|commitment payload carries no loop_id: x");
  EXPECT_EQ(tick(), 0u);
}

// The payload text decides here, in any letter case: neither the notify type of the first task nor
// the query type of the second has an effect.
TEST_F(Tick, InProcessJobsWhateverThePayloadType) {
  const auto propose = insert("propose", "5m", "every", "notify", "Skill Propose", "NULL", 1);
  const auto compact = insert("compact", "1d", "every", "query", "mem compact");
  env_.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", "YES");  // not one of the exact words
  // The miner finds no gateway file in the project's memory root.
  dir_.write("memory.toml", "");
  env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
  const std::string no_gateway = "No gateway.db at " +
                                 (dir_.path() / "MCP-servers" / "orv-console" / "gateway.db").string() +
                                 " \u2014 no trajectories to mine.";
  EXPECT_EQ(tick(), 2u);
  const std::string meta = "{\"in_process\":true,\"kind\":\"skill-propose\"}";
  // Only the first task has a run row. The retired one appears in the work log alone.
  EXPECT_EQ(runs(), (std::vector<std::string>{std::to_string(propose) + "|did_the_job||" + meta}));
  // The one-shot is gone; the retired job is disabled, logged as skipped and not counted.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM scheduled_tasks WHERE id = " + std::to_string(propose)),
            "0");
  const std::string reason =
      "mem compact is retired \u2014 MEMORY.md is rendered from memory.db (mem render / mem pin)";
  EXPECT_EQ(one(*db_, "SELECT enabled || '|' || description FROM scheduled_tasks WHERE id = " +
                          std::to_string(compact)),
            "0|[disabled: " + reason + "]");
  const auto logs = work_logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[scheduler] Ran task \"propose\" (task_id:" + std::to_string(propose) +
                         "): ok: " + no_gateway + "|scheduler|ld4|scheduler|" + meta);
  EXPECT_EQ(logs[1], "[scheduler] Ran task \"compact\" (task_id:" + std::to_string(compact) +
                         "): skipped: " + reason + "|scheduler|ld4|scheduler|NULL");
  EXPECT_EQ(today_count(), "1");
  // Both jobs ran inside the tick, so the script was never started.
  EXPECT_EQ(fixture_log(), "");
}

// A job run in the process has a whole report to offer, and the work log keeps its closing line
// after "ok: ". The run row stays without a reason because the job succeeded.
TEST_F(Tick, TheCurriculumJobKeepsTheReportsLastLine) {
  const auto id = insert("practice", "1d", "every", "query", "skill curriculum");
  EXPECT_EQ(tick(), 1u);
  const std::string meta = "{\"in_process\":true,\"kind\":\"skill-curriculum\"}";
  EXPECT_EQ(runs(), (std::vector<std::string>{std::to_string(id) + "|did_the_job||" + meta}));
  EXPECT_EQ(work_logs(), (std::vector<std::string>{
                             "[scheduler] Ran task \"practice\" (task_id:" + std::to_string(id) +
                             "): ok: (enqueue requested but ORV_SKILL_CURRICULUM_AUTORUN is not set "
                             "\u2014 practice tasks stay PENDING.)|scheduler|ld4|scheduler|" +
                             meta}));
}

TEST_F(Tick, AnAbsoluteAtRunsOnceAndIsThenDisabled) {
  // A date in the past makes the task due now, and it has no later occurrence to move to.
  const auto id = insert("once", "2020-01-01 10:00", "at", "commitment", "x",
                         "2020-01-01T10:00:00.000Z");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tick(), 1u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[scheduler] task " + std::to_string(id) +
                     ": cannot compute next run from schedule 2020-01-01 10:00 (at): absolute"),
            std::string::npos)
      << err;
  // The task is disabled because no next run can be computed. Left enabled with its old time it
  // would be due in every tick, which the second tick below rules out.
  EXPECT_EQ(one(*db_, "SELECT enabled || '|' || description FROM scheduled_tasks"),
            "0|[disabled: unparseable schedule]");
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(tick(), 0u);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Tick, ACommandRunsTheProgramWithBrainAndItsPayload) {
  const auto ok = insert("sql", "5m", "every", "query", "select 1");
  EXPECT_EQ(tick(), 1u);
  // The script writes a bar after each argument, so this line proves exactly two: the word brain
  // and the whole payload unsplit. ORV_INTERNAL is set to 1 for the child.
  EXPECT_EQ(fixture_log(), "brain|select 1|internal=1\n");
  EXPECT_EQ(runs(), (std::vector<std::string>{std::to_string(ok) + "|did_the_job||{\"spawned\":true}"}));
  EXPECT_EQ(work_logs(), (std::vector<std::string>{"[scheduler] Ran task \"sql\" (task_id:" +
                                                   std::to_string(ok) +
                                                   "): ok|scheduler|ld4|scheduler|{\"spawned\":true}"}));
  // No lock file is left behind.
  EXPECT_FALSE(fs::exists(dir_.path() / ".orv" / ("task-" + std::to_string(ok) + ".lock")));
}

TEST_F(Tick, AStoredSelectRunsThroughTheRealBrain) {
  // The real program has to open this test's project and keep away from the user's home directory.
  // The high process limit keeps its own guard from refusing to run while other copies are active.
  env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
  env_.set("HOME", dir_.path().c_str());
  env_.set("ORV_MAX_PROCESSES", "1000");
  env_.set("ORV_CONTRADICTION_SCAN_SCHEDULE", "off");
  const auto id = insert("sql", "5m", "every", "query", "select 1");
  EXPECT_EQ(sch::tick(*db_, dir_.path(), orv_core_binary(), seams_).value_or(0), 1u);
  EXPECT_EQ(runs(), (std::vector<std::string>{std::to_string(id) + "|did_the_job||{\"spawned\":true}"}));
}

TEST_F(Tick, ThreeOverlappingTicksGiveOneRun) {
  // The child must still be running when the other ticks look at the task, or they would not
  // overlap with it.
  env_.set("FIXTURE_SLEEP", "1");
  const auto id = insert("slow", "5m", "every", "query", "x");
  // Each thread writes only its own element, so the vector needs no lock.
  std::vector<std::uint64_t> handled(3);
  std::vector<std::thread> ticks;
  for (int i = 0; i < 3; ++i)
    ticks.emplace_back([&, i] {
      auto ran = sch::tick(*db_, dir_.path(), exe_, seams_);
      // A failed tick adds 99, which the sum of 1 below cannot absorb.
      handled[i] = ran.value_or(99);
    });
  for (auto& t : ticks) t.join();
  EXPECT_EQ(handled[0] + handled[1] + handled[2], 1u);
  EXPECT_EQ(fixture_log(), "brain|x|internal=1\n");
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(today_count(), "1");
  EXPECT_FALSE(fs::exists(dir_.path() / ".orv" / ("task-" + std::to_string(id) + ".lock")));
}

TEST_F(Tick, TheProcessLimitDefersAndLeavesTheTaskDue) {
  env_.set("ORV_MAX_PROCESSES", "4");  // limit 3
  const auto id = insert("busy", "5m", "every", "query", "x");
  // One above the limit of 3. The second half of the test uses 3 and runs, so a task is deferred
  // only when the count is strictly greater.
  seams_.running_instances = [] { return 4u; };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tick(), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[scheduler] DEFERRED task busy \u2014 orv-core process limit (4 running, "
                     "limit 3) \u2014 possible accumulation leak\n"),
            std::string::npos)
      << err;
  // A deferral does leave a run row, with equal start and finish times since nothing ran.
  EXPECT_EQ(one(*db_, "SELECT status || '|' || reason || '|' || (finished_at = started_at) FROM "
                      "scheduled_task_runs"),
            "deferred|orv-core process limit (4 running, limit 3) \u2014 possible accumulation "
            "leak|1");
  // The next run, the daily count and the task's own count all stay as they were, so a deferral
  // costs the task nothing and a later tick picks it up again.
  EXPECT_EQ(db_->get_task_next_run_at(id), std::nullopt);
  EXPECT_EQ(today_count(), "0");
  EXPECT_EQ(one(*db_, "SELECT run_count FROM scheduled_tasks"), "0");
  EXPECT_EQ(fixture_log(), "");

  // At the limit itself the task runs.
  seams_.running_instances = [] { return 3u; };
  EXPECT_EQ(tick(), 1u);
}

TEST_F(Tick, TheProcessLimitsReadTheirSettings) {
  struct Case {
    const char* value;
    std::uint32_t limit;
  };
  // The results fit four fifths of the setting, rounded down, with a floor of 3: 10 gives 8, 4
  // gives 3.2 and so 3, and 1 is raised to 3. A leading plus is accepted, and a word gives the
  // same limit as no setting.
  for (const Case c : {Case{nullptr, 16}, Case{"4", 3}, Case{"10", 8}, Case{"+10", 8},
                       Case{"1", 3}, Case{"lots", 16}}) {
    env_.set("ORV_MAX_PROCESSES", c.value);
    EXPECT_EQ(sch::process_limit(), c.limit) << (c.value ? c.value : "unset");
  }
  env_.set("ORV_SCHEDULER_MAX_RUNS_PER_DAY", "many");
  EXPECT_EQ(sch::max_runs_per_day(), 1000);
  // A negative number is a valid setting and is kept, unlike the word above, which falls back to
  // 1000.
  env_.set("ORV_SCHEDULER_MAX_RUNS_PER_DAY", "-1");
  EXPECT_EQ(sch::max_runs_per_day(), -1);
  env_.set("ORV_MAX_CLAUDE_POOL", nullptr);
  EXPECT_EQ(sch::claude_pool_limit(), 12u);
  env_.set("ORV_SCHEDULER_TASK_TIMEOUT_SECS", nullptr);
  EXPECT_EQ(sch::task_timeout_secs(), 300u);
}

// The first tick uses up the cap of 1, and the later ones must do nothing.
TEST_F(Tick, TheDailyCapStopsTheTick) {
  insert("a", "5m", "every", "query", "x");
  env_.set("ORV_SCHEDULER_MAX_RUNS_PER_DAY", "1");
  EXPECT_EQ(tick(), 1u);
  // Makes the task due again, so that only the cap can hold it back.
  exec(*db_, "UPDATE scheduled_tasks SET next_run_at = NULL");
  EXPECT_EQ(tick(), 0u);
  // A negative cap does not mean unlimited: it blocks every run.
  env_.set("ORV_SCHEDULER_MAX_RUNS_PER_DAY", "-1");
  EXPECT_EQ(tick(), 0u);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Tick, DependenciesHoldATaskBack) {
  const auto first = insert("nightly-build", "5m", "every", "commitment", "x",
                            "2999-01-01T00:00:00.000Z");
  const auto waiting = insert("after", "5m", "every", "commitment", "x");
  // The list names the same task by id and by name, with a blank in front and a comma at the end.
  // The empty last entry must not count as a dependency, or the task could never run.
  exec(*db_, "UPDATE scheduled_tasks SET depends_on = ' " + std::to_string(first) +
                 ", nightly-build,' WHERE id = " + std::to_string(waiting));
  EXPECT_EQ(tick(), 0u);
  // The dependency has never run. Disabling it is enough to release the waiting task.
  exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE id = " + std::to_string(first));
  EXPECT_EQ(tick(), 1u);
}

TEST_F(Tick, AutonomousTasksNeedTheMarkerAndTheirOwnLock) {
  insert("auto", "5m", "every", "commitment", "keep going, Autonomous mode");
  EXPECT_EQ(tick(), 0u);  // not approved
  const fs::path product = dir_.path() / ".orv";
  fs::create_directories(product);
  // The marker only has to exist; it is left empty.
  std::ofstream(product / "autonomous_approved").close();
  // A live holder's lock (this process) keeps it waiting ...
  std::ofstream(product / "scheduler.lock") << ::getpid();
  EXPECT_EQ(tick(), 0u);
  // ... a crashed holder's lock is swept and the task runs.
  std::ofstream(product / "scheduler.lock") << dead_pid();
  // Opening the file again replaced the live pid with a dead one. The same tick sweeps the lock,
  // takes it for its own run and removes it at the end.
  EXPECT_EQ(tick(), 1u);
  EXPECT_FALSE(fs::exists(product / "scheduler.lock"));
}

TEST_F(Tick, TheSweepRemovesLocksOfNoRunningOrvCore) {
  const fs::path product = dir_.path() / ".orv";
  fs::create_directories(product);
  // The stream closes when the call returns, so the content is on file before the sweep reads it.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(product / name) << content;
  };
  // A running process that is not orv-core.
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  write("task-1.lock", dead_pid());
  write("task-2.lock", "");
  write("task-3.lock", std::to_string(::getpid()));
  // The pid exists but belongs to another program, as happens when a crashed holder's number is
  // given out again. Being alive is not enough to keep a lock.
  write("task-4.lock", std::to_string(sleeper));
  write("task-5.lock", "not a pid");
  write("scheduler.lock", dead_pid());
  write("other.lock", dead_pid());
  write("task-6.txt", dead_pid());
  // The five are task-1, task-2, task-4, task-5 and scheduler.lock: dead, empty, foreign,
  // unreadable and dead again. Files with other names stay even though their pid is dead.
  EXPECT_EQ(sch::sweep_lock_files(product), 5u);
  ::kill(sleeper, SIGKILL);
  // The sleeper is ended and reaped here so that it does not outlive the test.
  int status = 0;
  ::waitpid(sleeper, &status, 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(product))
    left.push_back(entry.path().filename().string());
  // Directory entries come in no fixed order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.lock", "task-3.lock", "task-6.txt"}));
  // A directory that does not exist counts as nothing to sweep, not as an error.
  EXPECT_EQ(sch::sweep_lock_files(dir_.path() / "missing"), 0u);
}

TEST_F(Tick, ALockOfACrashedTickIsSweptAndTheTaskRuns) {
  const auto id = insert("stuck", "5m", "every", "query", "x");
  const fs::path product = dir_.path() / ".orv";
  fs::create_directories(product);
  std::ofstream(product / ("task-" + std::to_string(id) + ".lock")) << ::getpid();
  EXPECT_EQ(tick(), 0u);  // held by a live holder
  std::ofstream(product / ("task-" + std::to_string(id) + ".lock")) << dead_pid();
  // The sweep comes before the task is tried, so one tick is enough to recover.
  EXPECT_EQ(tick(), 1u);
  EXPECT_EQ(fixture_log(), "brain|x|internal=1\n");
}

TEST(TickDispatch, FirstMatchWins) {
  struct Case {
    std::string_view name, type, payload, kind;
  };
  // The order of the rules shows where two could apply: a known payload beats the name
  // orv-heartbeat, and that name beats the type. "mem janitor " with a trailing blank no longer
  // matches, while "mem contradictions scanner" does although it has extra letters. Types are
  // case-sensitive, and an unknown or empty one ends as a command.
  const Case cases[] = {
      {"t", "notify", "Mem Janitor", "in-process"},
      {"orv-heartbeat", "query", "mem janitor", "in-process"},
      {"t", "query", "mem janitor ", "command"},
      {"t", "query", "mem contradictions scanner", "in-process"},
      {"orv-heartbeat", "webhook", "x", "heartbeat"},
      {"t", "gateway_chat", "x", "heartbeat"},
      {"t", "skill", "x", "skill"},
      {"t", "script", "x", "script"},
      {"t", "notify", "x", "notify"},
      {"t", "Notify", "x", "command"},
      {"t", "webhook", "x", "webhook"},
      {"t", "mcp_tool", "x", "mcp_tool"},
      {"t", "skill_run", "x", "skill_run"},
      {"t", "commitment", "x", "commitment"},
      {"t", "health_check", "x", "check"},
      {"t", "memory_query", "x", "check"},
      {"t", "query", "x", "command"},
      {"t", "", "x", "command"},
  };
  for (const Case& c : cases) {
    const sch::DueTaskRow row{1, std::string(c.name), std::string(c.type), std::string(c.payload)};
    EXPECT_EQ(sch::kind_for(row, c.payload), c.kind) << c.name << " " << c.type << " " << c.payload;
  }
}

}  // namespace
}  // namespace orv::testing
