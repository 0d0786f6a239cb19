// The after-run steps every payload kind ends with.
#include "scheduler/after_run.h"

#include <chrono>

#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "scheduler/run_records.h"
#include "scheduler/schedule_text.h"

namespace orv::scheduler {

namespace {

// The result borrows the string, so the optional passed in must outlive its use.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

void close_run(const KindContext& ctx, std::optional<std::int64_t> run_id,
               const KindOutcome& outcome) {
  // No id means that opening the record failed, so there is nothing to close.
  if (!run_id) return;
  (void)ctx.core->finish_task_run(*run_id, outcome.status, view(outcome.reason),
                                  outcome.output_chars, view(outcome.delivered_to),
                                  outcome.delivery_ok, view(outcome.run_meta));
}

}  // namespace

std::optional<std::int64_t> open_run(const KindContext& ctx) {
  // Read before the run, because rearm later replaces this value. The local keeps the text alive
  // for the view passed on.
  const std::optional<std::string> scheduled_for = ctx.core->get_task_next_run_at(ctx.row.id);
  auto run = ctx.core->start_task_run(ctx.row.id, ctx.row.name, view(scheduled_for));
  if (!run) return std::nullopt;
  return *run;
}

void after_run(const KindContext& ctx, std::optional<std::int64_t> run_id,
               const KindOutcome& outcome, const AfterRunOptions& options) {
  db::Database& db = *ctx.core;
  (void)log_task_run(db, ctx.row.id, ctx.row.name, outcome.message, view(outcome.log_meta));
  // The two opposite conditions close the record once, on one side of the count.
  if (options.close_before_count) close_run(ctx, run_id, outcome);
  (void)count_daily_run(db);
  if (!options.close_before_count) close_run(ctx, run_id, outcome);
  // Last, because it may delete the task's row.
  rearm(ctx, options.disable_when_unreadable);
}

void rearm(const KindContext& ctx, bool disable_when_unreadable) {
  db::Database& db = *ctx.core;
  // Read again and not taken from ctx.row, so a schedule changed during the run is respected.
  auto info = db.get_task_recurrence(ctx.row.id);
  if (!info) {
    if (disable_when_unreadable) (void)disable_task(db, ctx.row.id, "unparseable schedule");
    return;
  }
  // The outcome plays no part: a one-shot task is deleted even when its run failed.
  if (info->one_shot != 0) {
    (void)db.delete_scheduled_task(ctx.row.id);
    return;
  }
  // Counting from the tick's start keeps the run's length out of the interval: 15 minutes from a
  // 10:00 tick is 10:15, even if the run took three.
  const auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(ctx.clock.start);
  auto next = next_run_for_task(db, ctx.row.id, info->schedule, info->schedule_type, start);
  if (next)
    (void)mark_ran(db, ctx.row.id, instant_text(*next));
  else
    (void)disable_task(db, ctx.row.id, "unparseable schedule");
}

}  // namespace orv::scheduler
