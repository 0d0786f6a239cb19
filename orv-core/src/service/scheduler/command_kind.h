// The command kind and the child runs every child-starting kind shares: the
// program itself started in the project root, in a process group of its
// own, stopped at the task's time limit (SIGTERM to the group, SIGKILL after
// 2 s) with everything it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/bounded_run.h"
#include "scheduler/kind.h"
#include "util/error.h"

namespace orv::scheduler {

// Starts `<exe> <args...>` for the task (standard input from /dev/null, both
// outputs captured) and waits at most `limit`. `internal` marks a `brain`
// child as run by this system (ORV_INTERNAL=1), which its headless guard
// accepts. The child dies with this thread (a crash or kill -9 of the
// worker ends it). Fails only when the child cannot be started or waited for.
Result<process::BoundedOutput> run_task_child(const KindContext& ctx,
                                              std::vector<std::string> args,
                                              std::chrono::milliseconds limit, bool internal);

// The summary line of a command run: `[scheduler] Ran task "{name}"
// (id={id}): {outcome}`, with the planned text before the outcome when
// `planned` is given (line feeds as spaces, cut to 397 characters and
// "..." past 400 bytes).
std::string command_summary_line(std::string_view name, std::int64_t id,
                                 const std::string* planned, std::string_view outcome);

// The work-log form of an outcome: past 400 bytes its first 397 characters
// and "...".
std::string shortened_result(std::string_view outcome);

}  // namespace orv::scheduler
