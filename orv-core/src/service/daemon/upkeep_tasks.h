// The bodies of small upkeep tasks, for the task frame to run on its
// timers: one run of the reaper task (every 30 s; every tenth run also
// keeps the system log small), the step that opens the workspace refresh
// (the memory page's one name), the turn log's retention and the use
// ledger's pass. The frame owns the schedule; these own what a run does.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "daemon/task_frame.h"

namespace orv::db {
class Database;
}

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

// One retention pass over the turn log of orv-core.db: payloads older than
// ORV_TURN_LOG_DAYS days (read afresh; a signed whole number, 14 when unset
// or not one; 0 or less clears every payload) are cleared, events older
// than 90 days deleted. Writes "[turn-log] retention: {} payload(s) nulled,
// {} row(s) removed (keep {}d)" when it changed anything and "[turn-log]
// retention non-fatal: {}" on a database error; never fails.
void turn_log_retention_pass(db::Database& core);

// The daemon's turn-log retention: without a core database it ends at
// once; else 300 s after start the pass runs, then every 6 hours, each run
// awaited and its failure dropped. Returns only when `clock` ends it.
void turn_log_retention_task(const std::shared_ptr<db::Database>& core,
                             const TaskClock& clock = real_task_clock());

// One use-ledger pass over the project folder `root`, then the sync of its
// disputed facts into open loops; blocking, never fails. Skipped silently
// while another heavy pass holds JANITORIAL_BUSY, which it holds itself
// throughout. Its lines on standard error: "[use-ledger] pass failed: …",
// the first run's watermark or the counts of a pass that read receipts,
// then "[use-ledger] disputed sync failed: …" or the loops opened and
// settled when either is not zero. When memory.db or orv-core.db cannot be
// opened for the sync, it is skipped without a line.
void use_ledger_pass(const std::filesystem::path& root);

}  // namespace orv::daemon
