// The worker's background tasks: the switch table, the start plan with its
// lines, the round timing on a fake clock, the scheduler's in-flight cap, the
// lines of each round (driven with stand-in passes), and a real warm-up over
// a fresh core file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/worker/background_tasks.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "support/fake_task_clock.h"
#include "support/core_project.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::worker {
namespace {

using namespace std::chrono;
using Lines = std::vector<std::string>;

// Collects what a round prints. The sink holds a pointer to this object, so the log must stay in
// place while the sink is in use, and each line is copied since a view need not outlast the call.
struct LineLog {
  Lines lines;
  LineSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Every variable the switches depend on here, cleared before each case so that a setting of the
// machine running the tests cannot leak in. A new switch variable belongs in this list as well.
constexpr const char* kSwitchVars[] = {
    "ORV_WORKER_SCHEDULER",
    "ORV_WORKER_SCHEDULER_INTERVAL_SECS",
    "ORV_SCHEDULER_MAX_INFLIGHT",
    "ORV_SAFETY_REMINDERS",
    "ORV_LOOPS",
    "ORV_LOOPS_INTERVAL_SECS",
    "ORV_WORKER_AUTOMATIONS",
    "ORV_WORKER_WARMUP",
    "ORV_STACK",
    "ORV_AUTO_UPDATE",
    "DEBUG",
};

// Each case edits a default BackgroundSwitches into what it expects, and the whole struct is
// compared. A variable that disturbs a switch other than its own therefore fails too, and the
// empty case ties the struct's defaults to those of the reader.
TEST(BackgroundSwitches, EachVariableReadByItsOwnRule) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::function<void(BackgroundSwitches&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {{}, [](BackgroundSwitches&) {}},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "5"}}, [](auto& s) { s.interval_secs = 10; }},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "0"}}, [](auto& s) { s.interval_secs = 10; }},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "10"}}, [](auto& s) { s.interval_secs = 10; }},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "11"}}, [](auto& s) { s.interval_secs = 11; }},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "+30"}}, [](auto& s) { s.interval_secs = 30; }},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "abc"}}, [](auto& s) { s.interval_secs = 60; }},
      {{{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", " 30"}}, [](auto& s) { s.interval_secs = 60; }},
      {{{"ORV_WORKER_SCHEDULER", "False"}},
       [](auto& s) { s.scheduler = s.safety_reminders = false; }},
      {{{"ORV_WORKER_SCHEDULER", "0"}, {"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "20"}},
       [](auto& s) {
         // One variable, two switches: the reminders go off with the scheduler although their own
         // variable is unset.
         s.scheduler = s.safety_reminders = false;
         s.interval_secs = 20;  // the automations keep the scheduler's period
       }},
      {{{"ORV_WORKER_SCHEDULER", "no"}}, [](BackgroundSwitches&) {}},
      {{{"ORV_WORKER_SCHEDULER", " false"}}, [](BackgroundSwitches&) {}},
      {{{"ORV_SCHEDULER_MAX_INFLIGHT", "0"}}, [](auto& s) { s.max_inflight = 3; }},
      {{{"ORV_SCHEDULER_MAX_INFLIGHT", "2x"}}, [](auto& s) { s.max_inflight = 3; }},
      {{{"ORV_SCHEDULER_MAX_INFLIGHT", " 2 "}}, [](auto& s) { s.max_inflight = 2; }},
      {{{"ORV_SCHEDULER_MAX_INFLIGHT", "1"}}, [](auto& s) { s.max_inflight = 1; }},
      {{{"ORV_SAFETY_REMINDERS", " OFF "}}, [](auto& s) { s.safety_reminders = false; }},
      {{{"ORV_SAFETY_REMINDERS", "disabled"}}, [](BackgroundSwitches&) {}},
      {{{"ORV_LOOPS", "false"}}, [](BackgroundSwitches&) {}},
      {{{"ORV_LOOPS", " 0"}}, [](BackgroundSwitches&) {}},
      {{{"ORV_LOOPS", "0"}}, [](auto& s) { s.loops = false; }},
      {{{"ORV_LOOPS_INTERVAL_SECS", "30"}}, [](auto& s) { s.loops_interval_secs = 30; }},
      {{{"ORV_LOOPS_INTERVAL_SECS", "abc"}}, [](auto& s) { s.loops_interval_secs = 900; }},
      {{{"ORV_LOOPS_INTERVAL_SECS", "0"}}, [](auto& s) { s.loops_interval_secs = 900; }},
      {{{"ORV_WORKER_AUTOMATIONS", "FALSE"}}, [](auto& s) { s.automations = false; }},
      {{{"ORV_WORKER_AUTOMATIONS", "off"}}, [](BackgroundSwitches&) {}},
      {{{"ORV_WORKER_WARMUP", "0"}}, [](auto& s) { s.warmup = false; }},
      {{{"ORV_STACK", "cloud"}},
       [](auto& s) {
         s.cloud = true;
         // The update check is off because the stack is the cloud. The scheduler stays on here, so
         // the reminders' false comes from safety_reminders::enabled() itself.
         s.auto_update = s.safety_reminders = false;
       }},
      {{{"ORV_AUTO_UPDATE", "off"}}, [](auto& s) { s.auto_update = false; }},
      {{{"ORV_AUTO_UPDATE", "notify"}}, [](BackgroundSwitches&) {}},
      {{{"DEBUG", ""}}, [](auto& s) { s.debug = true; }},
  };
  for (const auto& c : cases) {
    std::string label;
    // The brackets make leading and trailing spaces visible in a failure, which matters for values
    // such as " 0" and " 2 ".
    for (const auto& [var, value] : c.env) label += std::string(var) + "=[" + value + "] ";
    orv::testing::EnvGuard env;
    // Unset, not emptied: an empty DEBUG would count as on. The case's own variables are set only
    // after this.
    for (const char* var : kSwitchVars) env.set(var, nullptr);
    for (const auto& [var, value] : c.env) env.set(var, value);
    BackgroundSwitches expected;
    c.expect(expected);
    EXPECT_EQ(read_background_switches(), expected) << label;
  }
}

TEST(BackgroundPlan, TasksStartInOrderWithTheirLines) {
  using P = PlannedStart;
  // With the defaults the cloud step is absent, and the update check, reminders and warm-up start
  // without a line.
  EXPECT_EQ(plan_background_tasks(BackgroundSwitches{}),
            (std::vector<P>{
                {Task::scheduler,
                 "[qo worker] scheduler: due tasks every 60s (ORV_WORKER_SCHEDULER=0 to disable)"},
                {Task::auto_update, std::nullopt},
                {Task::safety_reminders, std::nullopt},
                {Task::loops, "[qo worker] loops: checks every 900s (ORV_LOOPS=0 to disable)"},
                {Task::automations,
                 "[qo worker] automations: due checks every 60s "
                 "(ORV_WORKER_AUTOMATIONS=0 to disable)"},
                {Task::warmup, std::nullopt},
            }));

  // The reverse of the defaults for most switches. Automations are left on with the scheduler off,
  // which shows that their line still takes the 20 seconds from interval_secs, and the loops leave
  // a step with a line but no task.
  BackgroundSwitches cloud{.scheduler = false,
                           .interval_secs = 20,
                           .safety_reminders = false,
                           .cloud = true,
                           .auto_update = false,
                           .loops = false,
                           .warmup = false};
  EXPECT_EQ(plan_background_tasks(cloud),
            (std::vector<P>{
                {Task::cloud_state, "[qo worker] cloud: state.json every 15s"},
                {std::nullopt, "[qo worker] loops: disabled (ORV_LOOPS=0)"},
                {Task::automations,
                 "[qo worker] automations: due checks every 20s "
                 "(ORV_WORKER_AUTOMATIONS=0 to disable)"},
            }));
}

using FakeClock = testing::FakeTaskClock;

// In the first case round 2 starts at 10 and takes 25 seconds. The tick due at 20 is taken late at
// 35, and the next comes at 45, a full period after it, not at 40. In the last case the first
// round starts at 120 and takes 2250 seconds, so the next starts at 2370.
TEST(BackgroundTiming, FirstRoundAtOnceOrAfterItsWaitAndNoCatchUpAfterALateOne) {
  struct Case {
    const char* task;
    seconds period;
    seconds first_wait;
    int slow_round;  // this round (1-based) takes 2.5 periods
    std::vector<long> starts;
  };
  const Case cases[] = {
      {"scheduler and automations", seconds(10), seconds(0), 2, {0, 10, 35, 45}},
      {"safety reminders", seconds(300), seconds(60), 0, {60, 360, 660, 960}},
      {"overnight update", seconds(900), seconds(120), 1, {120, 2370, 3270, 4170}},
  };
  for (const auto& c : cases) {
    // The first wait uses up one sleep of its own, so those cases get five where the others get
    // four. Each case then runs four rounds before the clock ends the task.
    FakeClock fake{.sleeps_left = c.first_wait.count() ? 5 : 4};
    const auto clock = fake.clock();
    std::vector<long> starts;
    run_rounds(c.period, c.first_wait, clock, [&] {
      starts.push_back(fake.at());
      // Moving the fake clock inside the round is what makes it slow; no real time passes.
      if (static_cast<int>(starts.size()) == c.slow_round) fake.now += c.period * 5 / 2;
    });
    EXPECT_EQ(starts, c.starts) << c.task;
  }
}

// A gate the stand-in scheduler rounds wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    // The predicate is checked before waiting, so a round that arrives after the release goes
    // straight through.
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    // Set under the lock, so a waiter cannot check the flag, miss the notification and then sleep
    // for good.
    open = true;
    cv.notify_all();
  }
};

// Rounds lower the count on other threads, so the test polls for it, up to 500 times 10ms, about 5
// seconds. The count is read once more at the end so that a timeout comes back as false.
bool settles_at(const SchedulerRounds& rounds, std::uint64_t n) {
  for (int i = 0; i < 500 && rounds.in_flight() != n; ++i) std::this_thread::sleep_for(10ms);
  return rounds.in_flight() == n;
}

TEST(SchedulerRounds, ATickAtTheCapIsSkippedWithItsLineAndRoundsTakeThemselvesOff) {
  // Shared with the rounds by pointer, because they run on threads that may outlast this test's
  // frame, for instance when an ASSERT returns early.
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<std::atomic<int>>(0);
  SchedulerRounds rounds(2, [gate, started] {
    ++*started;
    gate->wait();
  });
  LineLog log;
  rounds.tick(log.sink());
  rounds.tick(log.sink());
  // Both rounds are held at the gate, so the count stays at the cap and the next tick has to be
  // skipped.
  ASSERT_TRUE(settles_at(rounds, 2));
  EXPECT_EQ(log.lines, Lines{});
  rounds.tick(log.sink());
  EXPECT_EQ(log.lines,
            Lines{"[qo worker] scheduler: 2 tick(s) still running (max 2) - skipping this one; due "
                  "tasks stay due. Raise ORV_SCHEDULER_MAX_INFLIGHT if this is steady state."});
  gate->release();
  ASSERT_TRUE(settles_at(rounds, 0));
  // The gate stays open, so this round ends by itself; it shows that the places of the first two
  // were given back.
  rounds.tick(log.sink());
  ASSERT_TRUE(settles_at(rounds, 0));
  // Two rounds held at the gate and one after it. The skipped tick never started its round.
  EXPECT_EQ(started->load(), 3);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(SchedulerRounds, ARoundThatThrowsStillTakesItselfOff) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  // With a cap of 1, a throwing round that kept its place would make the second tick skip and
  // print. Three runs and an empty log rule that out.
  SchedulerRounds rounds(1, [runs] {
    ++*runs;
    throw std::runtime_error("scheduler broke");
  });
  LineLog log;
  for (int i = 0; i < 3; ++i) {
    rounds.tick(log.sink());
    ASSERT_TRUE(settles_at(rounds, 0));
  }
  EXPECT_EQ(runs->load(), 3);
  EXPECT_EQ(log.lines, Lines{});
}

// Zero runs are silent even under debug, and both kinds of failure print without it. The error
// case expects only the outer text, "breaker open", and not the "locked" beneath it.
TEST(BackgroundRounds, AutomationsLines) {
  struct Case {
    std::function<Result<std::uint64_t>()> run_due;
    bool debug;
    Lines lines;
  };
  const Case cases[] = {
      {[] { return Result<std::uint64_t>(0); }, true, {}},
      {[] { return Result<std::uint64_t>(3); },
       true,
       {"[qo worker] automations: ran 3 due automation(s)"}},
      {[] { return Result<std::uint64_t>(3); }, false, {}},
      {[]() -> Result<std::uint64_t> { return fail(Error("locked").context("breaker open")); },
       false,
       {"[qo worker] automations: breaker open"}},
      {[]() -> Result<std::uint64_t> { throw std::runtime_error("boom"); },
       false,
       {"[qo worker] automations task panicked: boom"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    LineLog log;
    automations_round(cases[i].run_due, cases[i].debug, log.sink());
    EXPECT_EQ(log.lines, cases[i].lines) << "case " << i;
  }
}

TEST(BackgroundRounds, LoopsOpenBothDatabasesReadOnlyOrEndSilently) {
  orv::testing::TempDir root;
  int passes = 0;
  loops::PassCounts counts;
  // Starts true so that the check at the end can pass only if the pass ran and both of its
  // attempts to create a table were refused.
  bool writable = true;
  const LoopsPass pass = [&](db::Database& gateway, db::Database& memory) {
    ++passes;
    writable = gateway.with([](db::Connection& c) { return c.execute_batch("CREATE TABLE t(x)"); })
                   .has_value() ||
               memory.with([](db::Connection& c) { return c.execute_batch("CREATE TABLE t(x)"); })
                   .has_value();
    return counts;
  };
  LineLog log;
  // First neither file exists, then only gateway.db. In both rounds the pass must not run and
  // nothing may be printed, even under debug.
  loops_round(root.path(), pass, true, log.sink());
  root.write("MCP-servers/orv-console/gateway.db", "");
  loops_round(root.path(), pass, true, log.sink());
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(log.lines, Lines{});

  // An empty file opens as an empty SQLite database, so with both in place the pass runs from here
  // on.
  root.write("memory.db", "");
  struct Case {
    loops::PassCounts counts;
    bool debug;
    Lines lines;
  };
  const Case cases[] = {
      {{2, 0, 1}, true, {"[qo worker] loops: 2 finding(s), 0 expired, 1 skipped"}},
      {{0, 1, 0}, true, {"[qo worker] loops: 0 finding(s), 1 expired, 0 skipped"}},
      {{0, 0, 4}, true, {}},
      {{2, 0, 0}, false, {}},
  };
  for (const auto& c : cases) {
    // The pass returns this outer variable, so setting it here decides what the next round counts.
    counts = c.counts;
    LineLog round_log;
    loops_round(root.path(), pass, c.debug, round_log.sink());
    EXPECT_EQ(round_log.lines, c.lines) << c.counts.findings << "/" << c.counts.expired;
  }
  // One pass for each case, including the two that print nothing: their silence comes from the
  // counts and the debug switch, not from a pass left out.
  EXPECT_EQ(passes, 4);
  EXPECT_FALSE(writable);

  LineLog panic_log;
  loops_round(
      root.path(),
      [](db::Database&, db::Database&) -> loops::PassCounts {
        throw std::runtime_error("bad loop");
      },
      true, panic_log.sink());
  EXPECT_EQ(panic_log.lines, Lines{"[qo worker] loops task panicked: bad loop"});
}

TEST(BackgroundRounds, HandOverLinesOnlyWhenTheFailureChanges) {
  const Error unreachable = Error("connection refused").context("gateway unreachable");
  // Lines are due at rounds 2, 5, 7, 8 and 9. Round 1 succeeds with no failure before it, rounds 3
  // and 4 repeat the same failure, and round 6 repeats a success. Round 8 prints without a
  // recovery in between because its text differs from that of round 7.
  std::vector<std::function<Status()>> rounds = {
      [] { return Status{}; },
      [&] { return Status(std::unexpected(unreachable)); },
      [&] { return Status(std::unexpected(unreachable)); },
      [&] { return Status(std::unexpected(unreachable)); },
      [] { return Status{}; },
      [] { return Status{}; },
      [] { return Status(fail("gateway /chat/reminders-ahead answered 502")); },
      []() -> Status { throw std::runtime_error("boom"); },
      [] { return Status{}; },
  };
  // One object for all the rounds, since the last failure it remembers is what is being tested.
  HandOverRounds task;
  LineLog log;
  for (const auto& round : rounds) task.round(round, log.sink());
  EXPECT_EQ(log.lines,
            (Lines{
                "[qo worker] safety reminders: not handed over: gateway unreachable: connection "
                "refused",
                "[qo worker] safety reminders: handed over again",
                "[qo worker] safety reminders: not handed over: gateway /chat/reminders-ahead "
                "answered 502",
                "[qo worker] safety reminders: not handed over: task panicked: boom",
                "[qo worker] safety reminders: handed over again",
            }));
}

TEST(BackgroundRounds, CloudStateKeepsTheReportedTextAndSaysWhyNothingWasWritten) {
  using cloud::state::WakePlan;
  // What each round was handed, to be checked against what the round before reported.
  std::vector<std::optional<std::string>> given;
  int round = 0;
  const CloudStateRounds::Plan plan = [&](std::optional<std::string> last) -> WakePlan {
    given.push_back(last);
    switch (++round) {
      case 1:
        return {Status{}, "A"};
      case 2:
        // The write fails but "B" is still reported, so round 3 must be given "B" and not "A".
        return {Status(std::unexpected(Error("ENOSPC").context("disk full"))), "B"};
      case 3:
        // A throw reports no text, so round 4 is given the same "B" that round 3 was.
        throw std::runtime_error("clock gone");
      default:
        return {Status{}, last};
    }
  };
  CloudStateRounds task;
  LineLog log;
  for (int i = 0; i < 4; ++i) task.round(plan, log.sink());
  EXPECT_EQ(given, (std::vector<std::optional<std::string>>{std::nullopt, "A", "B", "B"}));
  EXPECT_EQ(log.lines, (Lines{"[qo worker] cloud: state.json not written: disk full: ENOSPC",
                              "[qo worker] cloud: state.json tick panicked: clock gone"}));
}

class WarmUp : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns only from that function; this check stops the
    // set-up here as well.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    // Cleared so that settings of the machine running the tests do not reach the loader or its
    // query.
    for (const char* name :
         {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN",
          "ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "ORV_BRAIN_MEMORY_ACTIVE_PROJECT", "ORV_MEMORY_ROOT",
          "ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH", "ORV_ROUTER_V2_SHADOW"})
      env_.set(name, nullptr);
    env_.set("ORV_AUTO_UPDATE", "off");
  }
};

TEST_F(WarmUp, TheProbeQueryRunsOverAFreshCoreFile) {
  const WorkerContext ctx{dir_.path(), db_, connection_pool::ConnectionPool::new_(db_)};
  LineLog log;
  warmup_round(ctx, log.sink());
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "[qo worker] BrainLoader warmup: starting");
  const std::string& done = log.lines[1];
  // A query that failed would print "ended in" instead, so this head also proves that the probe
  // got an answer.
  const std::string head = "[qo worker] BrainLoader warmup completed in ";
  // Checked before the cut below, whose length would wrap around on a line shorter than the head
  // and "ms".
  ASSERT_TRUE(done.starts_with(head) && done.ends_with("ms")) << done;
  // The time varies from run to run, so only its form is tested: a line ending in "42ms" leaves
  // "42", which must be digits alone.
  const std::string ms = done.substr(head.size(), done.size() - head.size() - 2);
  EXPECT_FALSE(ms.empty());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << done;
}

}  // namespace
}  // namespace orv::worker
