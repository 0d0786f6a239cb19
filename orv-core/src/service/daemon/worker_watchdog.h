// The daemon's watch over the project's worker: a ping every 30 s, and a
// restart through worker_ensure when two pings in a row fail. A busy worker
// (a "would block" answer, twice) is not a dead one, and a worker that keeps
// dying is recycled at most five times in a row before the task only reports
// it. It never kills a worker. Runs on a thread of its own for the life of
// the process; its counters live in memory only.
#pragma once

#include <filesystem>
#include <functional>

#include "daemon/task_frame.h"
#include "util/error.h"

namespace orv::daemon {

// How the watchdog reaches the worker; a call that throws is a panic.
using WorkerStep = std::function<Status(const std::filesystem::path& root)>;

// Sleeps 60 s, then at every tick of a 30 s timer pings the worker of
// `root` (`ping`, default worker_ping) and, after the second failure in a
// row, runs `ensure` (default worker_ensure), writing its lines to standard
// error. Returns only when `clock` ends it.
void worker_watchdog_task(const std::filesystem::path& root,
                          const TaskClock& clock = real_task_clock(), WorkerStep ping = {},
                          WorkerStep ensure = {});

}  // namespace orv::daemon
