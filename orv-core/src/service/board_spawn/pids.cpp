// The worker pid rules (see pids.h): liveness and termination by the
// environment check, signals to the worker's own process group.
#include "board_spawn/pids.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "process/children.h"
#include "process/proc_environ.h"
#include "process/proc_stat.h"

namespace orv::board::spawn {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(25);
constexpr auto kReapWait = std::chrono::milliseconds(500);

// The signal goes to the worker's group when the worker leads it (as every
// worker started here does); to the pid alone otherwise, so that a process
// sharing a group with unrelated ones never takes them along.
void signal_worker(pid_t pid, int signal) {
  if (::getpgid(pid) == pid) {
    ::kill(-pid, signal);
  } else {
    ::kill(pid, signal);
  }
}

// Reaps `pid` when it is a child of this process that has ended, or ends
// within `limit` (a worker that was just signalled may still be exiting).
void reap_own_child(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto stat = process::read_proc_stat(static_cast<std::uint32_t>(pid));
    if (!stat || stat->ppid != static_cast<std::uint32_t>(::getpid())) return;
    if (stat->state == 'Z') {
      ::waitpid(pid, nullptr, WNOHANG);
      return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool pid_alive(std::int64_t pid, std::string_view task_id) {
  if (pid <= 0 || pid > INT32_MAX || task_id.empty()) return false;
  auto stat = process::read_proc_stat(static_cast<std::uint32_t>(pid));
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return false;
  auto task = process::process_env_value(pid, "ORV_BOARD_TASK");
  return task && *task == task_id;
}

bool terminate_graceful(std::int64_t pid, std::string_view task_id, std::chrono::milliseconds grace) {
  if (!pid_alive(pid, task_id)) return false;
  const auto worker = static_cast<pid_t>(pid);
  signal_worker(worker, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (!pid_alive(pid, task_id)) {
      reap_own_child(worker, kReapWait);
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  if (pid_alive(pid, task_id)) signal_worker(worker, SIGKILL);
  // A child of this process is reaped once the kill has landed.
  for (int i = 0; i < 20 && pid_alive(pid, task_id); ++i) std::this_thread::sleep_for(kPollStep);
  reap_own_child(worker, kReapWait);
  return true;
}

void untrack_pid(std::int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return;
  process::unregister_child_pid(static_cast<std::uint32_t>(pid));
  reap_own_child(static_cast<pid_t>(pid), kReapWait);
}

}  // namespace orv::board::spawn
