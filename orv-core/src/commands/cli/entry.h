// Process entry, the asynchronous main, and the three safety nets that the
// run sequence arms for ordinary commands: the process watchdog, the
// interrupt and termination tasks, and the at-exit hook that kills the
// child processes this process registered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orv::cli {

// The program entry; returns (or exits with) the process exit code.
int main(int argc, char** argv);

struct ProcessWatchdog {
  std::filesystem::path root;
  std::uint64_t limit_secs = 90;
  std::uint64_t started_at = 0;  // Unix seconds when armed
};

// Body of the watchdog thread: checks every min(max(limit, 1), 5) seconds and
// force-exits with 124 once no progress has been marked for `limit` seconds.
[[noreturn]] void process_watchdog(ProcessWatchdog watchdog);

// The reason the watchdog prints when it fires.
std::string watchdog_reason(std::uint64_t idle_secs, std::uint64_t limit_secs, bool progress_marked);

// Registers the at-exit hook and starts the interrupt and termination tasks;
// with `watchdog`, also reads ORV_PROCESS_TIMEOUT_SECS (default 90) and
// starts the watchdog thread.
void arm_safety_nets(const std::filesystem::path& root, bool watchdog);

// The at-exit hook: kills the trees of the registered child processes.
void kill_children_at_exit();

}  // namespace orv::cli
