// The daemon's task set: the long tasks it waits on together (the first of
// them to end, for any reason, ends the daemon) and the background tasks
// whose end changes nothing.
//
// Every task runs on a thread of its own and shares DaemonState by
// reference count. A task is never cancelled: the daemon stops waiting and
// the process ends under the tasks still running. A TaskSet is driven by
// the daemon's main task; its tasks report to it from their threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_state.h"

namespace orv::line_server {
class Listener;
}

namespace orv::daemon {

using line_server::Listener;
class TerminationSignals;

class TaskSet {
 public:
  TaskSet();

  // A long task: `body` runs on a thread of its own; when it returns (or
  // throws, logged as "[qo daemon] task panic: {}") the wait may end, with
  // `exit_line` written. Returns the task's index.
  std::size_t start_awaited(std::string exit_line, std::function<void()> body);
  // A long task whose work this build does not have: it waits idle and
  // never ends by itself.
  std::size_t start_idle(std::string exit_line);
  // A background task: its end, whatever it is, does not matter to the
  // daemon.
  static void start_background(std::function<void()> body);

  // Waits until one long task has ended and writes that task's exit line;
  // when several end at nearly the same moment, only the first is told.
  // Returns its index. Call once.
  std::size_t first_task_exit();
  // Whether the task `index` has ended within `limit`.
  bool wait_ended(std::size_t index, std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::string> exit_lines_;
};

// True only when ORV_ENTITIES_ENABLED is exactly "0", "no", "off" or
// "false" (byte for byte).
bool entities_disabled(std::optional<std::string_view> setting);

// Starts the daemon's long tasks over `listener` and `state` in their order
// (socket server, WAL checkpoint, periodic flush, workspace refresh, reaper,
// HTTP API, OAuth refresh, live extraction, IDE capture, conversation
// clean-up, termination signal), waits for the first to end, writes its exit
// line and stops the accept loop. `signals` (caught since start-up) drive
// the termination task. The listener must outlive the call; it
// returns once the accept loop has let go of it (or after a short bound).
void run_task_set(const Listener& listener, const StatePtr& state,
                  std::shared_ptr<TerminationSignals> signals);

}  // namespace orv::daemon
