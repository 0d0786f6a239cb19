// Bodies of the reaper task and of the workspace refresh's opening step.
#include "daemon/upkeep_tasks.h"

#include <fmt/format.h>

#include "daemon/reaper.h"
#include "daemon/workspace_names.h"
#include "memory/stderr_line.h"
#include "system_log/system_log.h"
#include "util/env.h"

namespace orv::daemon {

// The options are built once here and reused by every pass. Both lambdas hold copies, so `root`
// need not outlive the constructor call.
ReaperRuns::ReaperRuns(const std::filesystem::path& root)
    : steps_{[options = reaper_options(root)] { (void)reap_stuck_brains(options); },
             [root] { system_log::rotate(root); }} {}

void ReaperRuns::run() {
  steps_.reap();
  // Counted after the pass and reset at ten, so the log check falls on runs 10, 20, 30.
  if (++count_ < 10) return;
  count_ = 0;
  steps_.rotate_log();
}

void open_workspace_refresh(const std::filesystem::path& root) {
  auto renamed = rename_workspace_memory_md(root / ".orv" / "workspace");
  if (!renamed) {
    // DEBUG only has to exist; an empty value counts as set.
    if (env::get("DEBUG"))
      memory::write_stderr_line(
          fmt::format("[daemon] memory.md rename check skipped: {}", renamed.error().chain()));
  } else if (*renamed) {
    memory::write_stderr_line(
        "[daemon] renamed workspace memory.md → MEMORY.md (one name; "
        "PLAN-MEMORY-PAGE-SAYS-WHAT-IT-IS P1)");
  }
}

}  // namespace orv::daemon
