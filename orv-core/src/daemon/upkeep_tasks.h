// The bodies of two small upkeep tasks, for the task frame to run on its
// timers: one run of the reaper task (every 30 s; every tenth run also
// keeps the system log small) and the step that opens the workspace
// refresh (the memory page's one name). The frame owns the schedule; these
// own what a run does.
#pragma once

#include <filesystem>
#include <functional>

namespace orv::daemon {

// The reaper task's state between its runs. Not synchronised: the task
// awaits each run before the next.
class ReaperRuns {
 public:
  // What one run calls; the defaults are the reaper pass for `root` and the
  // system log's size check.
  struct Steps {
    std::function<void()> reap;
    std::function<void()> rotate_log;
  };
  explicit ReaperRuns(const std::filesystem::path& root);
  explicit ReaperRuns(Steps steps) : steps_(std::move(steps)) {}

  // One tick's run: the reaper pass, and after every tenth pass the log
  // check as well.
  void run();

 private:
  Steps steps_;
  unsigned count_ = 0;
};

// The memory page's name check in `<root>/.orv/workspace`, with its lines:
// the rename is always told, a failure only while DEBUG is set.
void open_workspace_refresh(const std::filesystem::path& root);

}  // namespace orv::daemon
