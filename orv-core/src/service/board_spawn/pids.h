// The board's rules for the process id recorded on a running task. A pid is
// that task's worker only while /proc/<pid>/environ holds
// ORV_BOARD_TASK=<task id>: a recycled id, a zombie, a process of another
// task or one whose environment cannot be read is not, and is never
// signalled. Workers lead a session (and so a process group) of their own,
// which is what termination signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orv::board::spawn {

// Whether `pid` is alive and is the worker of `task_id` (the environment
// rule above). Non-positive pids are not.
bool pid_alive(std::int64_t pid, std::string_view task_id);

// Ends the worker of `task_id` running as `pid`: SIGTERM to its process
// group, then SIGKILL to the group when it is still the task's worker after
// `grace`. Does nothing (and returns false) when `pid` is not that task's
// worker; true when a signal was sent. Blocks up to `grace` (polling).
bool terminate_graceful(std::int64_t pid, std::string_view task_id,
                        std::chrono::milliseconds grace = std::chrono::seconds(5));

// Forgets `pid` as a child of this process (the process-wide child list)
// and reaps it when it is an ended child of this process.
void untrack_pid(std::int64_t pid);

}  // namespace orv::board::spawn
