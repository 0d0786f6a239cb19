// A `sleep 30` child of the test: a live process that nothing of orv
// started, for the checks that a pid file naming some other program gets
// it signalled by no one. Killed and reaped on destruction.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "support/live_process.h"

namespace orv::testing {

class SleepChild {
 public:
  SleepChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SleepChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SleepChild(const SleepChild&) = delete;
  SleepChild& operator=(const SleepChild&) = delete;

  pid_t pid() const { return pid_; }
  bool alive() const { return process_alive(static_cast<std::uint32_t>(pid_)); }

 private:
  pid_t pid_;
};

}  // namespace orv::testing
