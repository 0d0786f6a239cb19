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

// One check of the watchdog: force-exits with 124 once no progress has been
// marked for `limit` seconds (since it was armed when none was ever marked);
// returns otherwise. The nets' thread runs it every min(max(limit, 1), 5)
// seconds.
void check_watchdog(const ProcessWatchdog& watchdog);

// The reason the watchdog prints when it fires.
std::string watchdog_reason(std::uint64_t idle_secs, std::uint64_t limit_secs, bool progress_marked);

// Registers the at-exit hook, catches SIGINT and SIGTERM and starts the one
// thread that serves them; with `watchdog`, also reads
// ORV_PROCESS_TIMEOUT_SECS (default 90) and has that thread run the watchdog.
// Starts no other thread (the runtime's pool stays down). Once per process.
void arm_safety_nets(const std::filesystem::path& root, bool watchdog);

// The at-exit hook: kills the trees of the registered child processes.
void kill_children_at_exit();

}  // namespace orv::cli
