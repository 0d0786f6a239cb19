// The safety nets armed in a child process that then blocks: the watchdog's
// forced exit, progress that keeps it quiet, and the interrupt tasks.
#include "cli/entry.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/progress.h"
#include "process/proc_stat.h"
#include "process/spawn.h"
#include "support/temp_dir.h"
#include "util/progress.h"

namespace orv::cli {
namespace {

struct ChildRun {
  int code = -1;
  std::string err;
  double seconds = 0;
};

// Forks a child that sets the limit, arms the nets (the watchdog too unless
// `watchdog` is false) and runs `body`; the parent may signal it after
// `signal_after`.
template <class F>
ChildRun run_armed(const char* limit, F body, int signal_number = 0,
                   std::chrono::milliseconds signal_after = std::chrono::milliseconds(0),
                   bool watchdog = true) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    setenv("ORV_PROCESS_TIMEOUT_SECS", limit, 1);
    arm_safety_nets("/nonexistent-orv-root", watchdog);
    body();
    _exit(0);
  }
  close(fds[1]);
  if (signal_number) {
    std::this_thread::sleep_for(signal_after);
    kill(pid, signal_number);
  }
  ChildRun run;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

void block() { std::this_thread::sleep_for(std::chrono::seconds(30)); }

// The "Threads:" line of this process's status.
std::string thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return line.substr(line.find_first_not_of(" \t", 8));
  return "?";
}

TEST(SafetyNets, WatchdogEndsAStuckCommandWith124) {
  ChildRun r = run_armed("3", block);
  EXPECT_EQ(r.code, 124);
  EXPECT_NE(r.err.find("[qo] process watchdog: force-exiting — no progress since start, "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(limit 3s)"), std::string::npos);
  EXPECT_GE(r.seconds, 2.9);
  EXPECT_LT(r.seconds, 8.0);
}

TEST(SafetyNets, ZeroLimitFiresAtTheFirstCheck) {
  ChildRun r = run_armed("0", block);
  EXPECT_EQ(r.code, 124);
  EXPECT_LT(r.seconds, 4.0);
}

TEST(SafetyNets, ProgressKeepsTheWatchdogQuiet) {
  ChildRun r = run_armed("2", [] {
    for (int i = 0; i < 8; ++i) {
      mark_progress();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("watchdog"), std::string::npos);
}

TEST(SafetyNets, InterruptAndTerminationEndTheProcess) {
  ChildRun intr = run_armed("90", block, SIGINT, std::chrono::milliseconds(500));
  EXPECT_EQ(intr.code, 130);
  EXPECT_EQ(intr.err, "[qo] SIGINT — killing child processes\n");
  ChildRun term = run_armed("90", block, SIGTERM, std::chrono::milliseconds(500));
  EXPECT_EQ(term.code, 143);
  EXPECT_EQ(term.err, "[qo] SIGTERM — killing child processes\n");
}

TEST(SafetyNets, WithoutTheWatchdogTheOtherNetsStillHold) {
  using std::chrono::milliseconds;
  // A zero limit would fire within a second of arming.
  ChildRun idle = run_armed(
      "0", [] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }, 0, milliseconds(0),
      false);
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_EQ(idle.err, "");
  EXPECT_GE(idle.seconds, 2.4);

  ChildRun intr = run_armed("0", block, SIGINT, milliseconds(500), false);
  EXPECT_EQ(intr.code, 130);
  EXPECT_EQ(intr.err, "[qo] SIGINT — killing child processes\n");
}

// The nets need one thread of their own, with the watchdog or without; the
// runtime's pool (one thread per core) stays down.
TEST(SafetyNets, ArmingStartsOneThreadAndNoPool) {
  for (bool watchdog : {true, false}) {
    ChildRun r = run_armed(
        "90", [] { std::fprintf(stderr, "threads %s\n", thread_count().c_str()); }, 0,
        std::chrono::milliseconds(0), watchdog);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "threads 2\n") << "watchdog " << watchdog;
  }
}

// A signal that comes while a registered child runs ends that child before
// the process exits with the signal's code.
TEST(SafetyNets, SignalsKillTheRunningChild) {
  struct Case {
    int signal_number;
    int code;
    const char* line;
  } cases[] = {
      {SIGINT, 130, "[qo] SIGINT — killing child processes\n"},
      {SIGTERM, 143, "[qo] SIGTERM — killing child processes\n"},
  };
  for (const auto& c : cases) {
    ChildRun r = run_armed(
        "90",
        [] {
          process::SpawnOptions o;
          o.argv = {"/bin/sleep", "30"};
          o.in = o.out = o.err = process::Stdio::null;
          o.register_child = true;
          auto child = process::spawn(o);
          if (!child) _exit(3);
          std::fprintf(stderr, "child %d\n", static_cast<int>(child->pid()));
          block();
        },
        c.signal_number, std::chrono::milliseconds(500));
    EXPECT_EQ(r.code, c.code) << r.err;
    const auto pid = static_cast<std::uint32_t>(std::atoi(r.err.c_str() + 6));
    ASSERT_TRUE(r.err.starts_with("child ") && pid > 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), c.line);
    // Killed before the exit (a zombie at most, once its parent is gone).
    for (int i = 0; i < 100 && process::process_running(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process::process_running(pid)) << r.err;
  }
}

// The checks as the nets' thread runs them, with the two clocks given: the
// watchdog's time is the monotonic one, whatever the wall clock does.
TEST(SafetyNetsDeathTest, TheWatchdogKeepsMonotonicTimeWhenTheWallClockSteps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const orv::testing::TempDir dir;
  const std::filesystem::path& root = dir.path();
  auto armed = [&](std::uint64_t at) {
    return ProcessWatchdog{.root = root, .limit_secs = 12, .since = at, .checked_at = at};
  };
  const std::uint64_t wall = 1'800'000'000;
  util::last_progress_at().store(0);

  // No mark: it fires once the limit has passed since arming, not before,
  // and a wall clock 100 s ahead changes nothing.
  {
    ProcessWatchdog w = armed(1000);
    check_watchdog(w, 1011, wall + 100);
    EXPECT_EXIT(check_watchdog(w, 1012, wall + 100), ::testing::ExitedWithCode(124),
                "no progress since start, 12s \\(limit 12s\\)");
  }
  // A mark just made, then the wall clock steps 100 s ahead: the mark is
  // dated within the 5 s since the check before, so the watchdog fires 12 s
  // after that check at the latest, not at once.
  {
    ProcessWatchdog w = armed(1000);
    check_watchdog(w, 1005, wall);
    util::last_progress_at().store(wall + 4);
    check_watchdog(w, 1010, wall + 105);
    check_watchdog(w, 1016, wall + 111);
    EXPECT_EXIT(check_watchdog(w, 1017, wall + 112), ::testing::ExitedWithCode(124),
                "no progress for 12s \\(limit 12s\\)");
  }
  // The wall clock steps back an hour after a mark: the mark looks as if it
  // were in the future, and the watchdog still fires once the limit passed.
  {
    util::last_progress_at().store(wall);
    ProcessWatchdog w = armed(1000);
    check_watchdog(w, 1001, wall - 3600);
    check_watchdog(w, 1012, wall - 3589);
    EXPECT_EXIT(check_watchdog(w, 1013, wall - 3588), ::testing::ExitedWithCode(124),
                "no progress for 12s \\(limit 12s\\)");
  }
  util::last_progress_at().store(0);
}

TEST(SafetyNets, WatchdogReasonTexts) {
  EXPECT_EQ(watchdog_reason(91, 90, true), "no progress for 91s (limit 90s)");
  EXPECT_EQ(watchdog_reason(5, 3, false), "no progress since start, 5s (limit 3s)");
}

}  // namespace
}  // namespace orv::cli
