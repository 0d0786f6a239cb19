// Child processes of a test that run a piece of work and end, for tests of
// files that several processes write at once. Not thread-safe: tests only.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace orv::testing {

// Forks a child that runs `work` and ends with status 0 the moment it is
// done (`work` may end it sooner with ::_exit), without running the parent's
// exit handlers twice. The child's pid.
template <class F>
pid_t fork_child(F work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  return pid;
}

// Waits for each of `pids`; a fatal failure unless every one ended with
// status 0. Call it under ASSERT_NO_FATAL_FAILURE to stop the test there.
inline void wait_all(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace orv::testing
