// Counting print-mode sessions from the process table.
#include "scheduler/sessions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orv::scheduler {
namespace {

// Checks the phrase match on literal argument lists, then against a live child whose shell command
// line holds the phrase.
TEST(Sessions, CommandLineMatch) {
  EXPECT_TRUE(is_print_session({"node", "/usr/bin/claude -p", "hi"}));
  EXPECT_TRUE(is_print_session({"claude", "-p", "hi"}));
  EXPECT_TRUE(is_print_session({"sh", "-c", "claude -p x"}));
  EXPECT_FALSE(is_print_session({"claude", "--print"}));
}

TEST(Sessions, CountsARunningOne) {
  // Sessions already running on the machine are counted too, so the test compares against this
  // baseline.
  const std::uint32_t before = count_claude_sessions();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sh", "sh", "-c", "sleep 5; : claude -p", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the forked child reaches exec it still shows this test's command line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count_claude_sessions(), before + 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace orv::scheduler
