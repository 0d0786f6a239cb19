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

// The watchdog's time runs on the monotonic clock, so a step of the
// machine's clock neither fires it early nor holds it off. Progress marks
// are Unix seconds: a check that finds a new one dates it by its age on the
// wall clock, kept within the time since the check before.
struct ProcessWatchdog {
  std::filesystem::path root;
  std::uint64_t limit_secs = 90;
  std::uint64_t since = 0;       // monotonic seconds of the latest progress (of arming before any)
  std::uint64_t seen_mark = 0;   // the progress mark the checks last found (0: none yet)
  std::uint64_t checked_at = 0;  // monotonic seconds of the check before (of arming before any)
};

// One check of the watchdog at monotonic second `now` and Unix second
// `wall_now`: force-exits with 124 once no progress has been marked for
// `limit` seconds (since it was armed when none was ever marked); returns
// otherwise. The nets' thread runs it every min(max(limit, 1), 5) seconds.
void check_watchdog(ProcessWatchdog& watchdog, std::uint64_t now, std::uint64_t wall_now);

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
