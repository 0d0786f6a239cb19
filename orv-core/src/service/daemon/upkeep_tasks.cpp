// Bodies of the reaper task, the workspace refresh's opening step, the turn
// log's retention and the use-ledger pass.
#include "daemon/upkeep_tasks.h"

#include <fmt/format.h>

#include <variant>

#include "daemon/reaper.h"
#include "daemon/workspace_names.h"
#include "db/core_path.h"
#include "db/database.h"
#include "db/turn_events.h"
#include "memory/janitorial.h"
#include "memory/stderr_line.h"
#include "system_log/system_log.h"
#include "use_ledger/ledger_pass.h"
#include "use_ledger/receipts_pass.h"
#include "util/env.h"

namespace orv::daemon {

// The reaper options are built once, here, and kept in the closure, so each run uses the same
// ones. The second closure holds its own copy of the path, so the caller's may go away.
ReaperRuns::ReaperRuns(const std::filesystem::path& root)
    : steps_{[options = reaper_options(root)] { (void)reap_stuck_brains(options); },
             [root] { system_log::rotate(root); }} {}

void ReaperRuns::run() {
  steps_.reap();
  // Runs 1 to 9 return here; the tenth brings the counter to 10 and goes on. It is reset before
  // the log step, so a throw from that step does not make the next run check the log again.
  if (++count_ < 10) return;
  count_ = 0;
  steps_.rotate_log();
}

void open_workspace_refresh(const std::filesystem::path& root) {
  // The result has three cases: an error, true for a rename that was made, and false for nothing
  // to rename, which passes both branches without a line.
  auto renamed = rename_workspace_memory_md(root / ".orv" / "workspace");
  if (!renamed) {
    // Only the presence of the variable counts, so an empty DEBUG also turns the line on.
    if (env::get("DEBUG"))
      memory::write_stderr_line(
          fmt::format("[daemon] memory.md rename check skipped: {}", renamed.error().chain()));
  } else if (*renamed) {
    memory::write_stderr_line(
        "[daemon] renamed workspace memory.md → MEMORY.md (one name; "
        "PLAN-MEMORY-PAGE-SAYS-WHAT-IT-IS P1)");
  }
}

void turn_log_retention_pass(db::Database& core) {
  const auto setting = env::get("ORV_TURN_LOG_DAYS");
  // The view borrows from the string held by setting, which therefore has to stay alive until this
  // call returns.
  const std::int64_t days =
      signed_setting(setting ? std::optional<std::string_view>(*setting) : std::nullopt, 14);
  auto pruned = core.prune_turn_log(days);
  if (!pruned) {
    memory::write_stderr_line(
        fmt::format("[turn-log] retention non-fatal: {}", pruned.error().chain()));
    return;
  }
  // Most of the day there may be nothing to prune, so a pass that changed nothing stays silent.
  // One non-zero count is enough for the line.
  if (pruned->payloads_cleared == 0 && pruned->events_deleted == 0) return;
  memory::write_stderr_line(
      fmt::format("[turn-log] retention: {} payload(s) nulled, {} row(s) removed (keep {}d)",
                  pruned->payloads_cleared, pruned->events_deleted, days));
}

void turn_log_retention_task(const std::shared_ptr<db::Database>& core, const TaskClock& clock) {
  if (!core) return;
  // Because the first tick is not skipped, the first pass follows the boot delay directly instead
  // of coming a further six hours later.
  const TaskSchedule schedule{.boot_delay = std::chrono::seconds(300),
                              .period = std::chrono::hours(6),
                              .skip_first_tick = false,
                              .panic_prefix = {}};
  run_periodic(schedule, [&] { turn_log_retention_pass(*core); }, clock);
}

namespace {

// Expects a pass to end as an error, a first run or a set of counts. std::get throws on any other
// alternative, so a new one needs its own branch before that line.
void report_ledger_outcome(const Result<use_ledger::PassOutcome>& outcome) {
  if (!outcome) {
    memory::write_stderr_line("[use-ledger] pass failed: " + outcome.error().chain());
    return;
  }
  if (const auto* first = std::get_if<use_ledger::FirstRun>(&*outcome)) {
    memory::write_stderr_line(fmt::format(
        "[use-ledger] first run — watching from turn_events id {} onward (no backfill)",
        first->watermark));
    return;
  }
  const auto& counts = std::get<use_ledger::PassCounts>(*outcome);
  // Only the number of injects read decides on silence; once one was read, the line is written
  // even if the other counts are zero.
  if (counts.read == 0) return;
  memory::write_stderr_line(fmt::format(
      "[use-ledger] {} inject(s) read, {} row(s) written, {} cited, {} corrected, {} turn(s) had "
      "no reply to read",
      counts.read, counts.written, counts.cited, counts.corrected, counts.no_reply));
}

}  // namespace

void use_ledger_pass(const std::filesystem::path& root) {
  auto& busy = memory::janitorial::JANITORIAL_BUSY;
  bool idle = false;
  // The exchange tests and claims the flag in one step, so two passes cannot both see it free. On
  // failure the return comes before Release exists, which leaves the other holder's claim in
  // place.
  if (!busy.compare_exchange_strong(idle, true)) return;
  // Clears the flag on each way out after the claim, including the early return below and an
  // exception.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{busy};

  // A failed ledger pass is only reported; the sync below is still tried, since it depends on the
  // two databases and not on this outcome.
  report_ledger_outcome(use_ledger::run_pass(root));

  auto memory_db = db::Database::new_memory((root / "memory.db").string());
  auto core_db = db::Database::new_(db::core_db_path(root).string());
  if (!memory_db || !core_db) return;
  auto synced = use_ledger::receipts_pass(**memory_db, **core_db);
  if (!synced) {
    memory::write_stderr_line("[use-ledger] disputed sync failed: " + synced.error().chain());
  } else if (synced->opened > 0 || synced->settled > 0) {
    memory::write_stderr_line(fmt::format("[use-ledger] disputed loops: {} opened, {} settled",
                                          synced->opened, synced->settled));
  }
}

}  // namespace orv::daemon
