// Threads kept for work that may wait: the daemon's requests handed off its
// socket loops, and the prompt's run under its outer limit. A thread whose
// job is done waits a while for the next one, so a busy daemon reuses its
// threads instead of starting one per job; a new one starts whenever no
// thread is idle, so a job never queues behind another (each command keeps
// its own limits: the search ceiling, the interrupt, the prompt's budget).
#pragma once

#include <functional>

namespace orv::daemon {

// Runs `job` on a kept thread. Throws std::system_error when no thread can
// start; `job` is then destroyed unrun.
void run_on_kept_thread(std::move_only_function<void()> job);

}  // namespace orv::daemon
