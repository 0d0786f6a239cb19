// The bookkeeping every payload kind ends with: opening the run record, then
// the work-log line, today's count, closing the run record and re-arming,
// deleting or disabling the task. Every write is one statement; failures are
// dropped, as a kind never fails the tick.
#pragma once

#include <cstdint>
#include <optional>

#include "scheduler/kind.h"

namespace orv::scheduler {

// Opens the run record for the row: scheduled_for is the task's stored
// next_run_at (none on error or NULL). None when the insert failed; the kind
// then runs anyway and no run is closed.
std::optional<std::int64_t> open_run(const KindContext& ctx);

// How a kind departs from the common order.
struct AfterRunOptions {
  // Close the run record before today's count (the command kind), not after.
  bool close_before_count = false;
  // An unreadable schedule disables the task with "unparseable schedule"
  // (the command kind) instead of leaving it unchanged.
  bool disable_when_unreadable = false;
};

// The after-run steps: work log, daily count, run close (when `run_id`),
// then re-arm from the tick's start / delete a one-shot / disable.
void after_run(const KindContext& ctx, std::optional<std::int64_t> run_id,
               const KindOutcome& outcome, const AfterRunOptions& options = {});

// The last of those steps alone: read the task's one-shot flag and schedule;
// delete a one-shot task, else store the next run after the tick's start
// with the current last_run_at, or disable the task with "unparseable
// schedule" when none can be computed. An unreadable task is left as it is,
// or disabled the same way with `disable_when_unreadable`.
void rearm(const KindContext& ctx, bool disable_when_unreadable = false);

}  // namespace orv::scheduler
