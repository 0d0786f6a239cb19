// The scheduler's run log (`scheduled_task_runs`): opening, deferring and
// closing runs with graded lateness; the delivery and commitment reads; the
// per-day run count and the metadata read.
#include "db/task_runs.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "db/database.h"
#include "db/lateness.h"
#include "db/rows_core.h"
#include "user_time/user_time.h"

namespace orv::db {

// Keeps the scheduler's run log and answers questions from it. A run opens as 'running' with its
// lateness measured once, and the row id that start_task_run returns is what finish_task_run needs
// to grade that lateness, settle the outcome and count the run on its task. A deferred run is
// written already finished, so it needs no close. The delivery and commitment reads rest on the
// delivered_to, delivery_ok and meta values that a close stores, while the daily count and the
// metadata come from tables of their own.
std::optional<std::int64_t> run_lateness_seconds(Connection& c, std::string_view started_at,
                                                 std::string_view scheduled_for) {
  // Dropping 'T' and 'Z' turns 2026-03-01T07:05:00.000Z into 2026-03-01 07:05:00.000. Text that
  // julianday cannot parse gives NULL, which passes through the arithmetic and the CAST and comes
  // out as an empty optional, not as 0.
  auto late = c.query_optional_int(
      "SELECT CAST((julianday(?1) - julianday(replace(replace(?2,'T',' '),'Z',''))) * 86400 AS "
      "INTEGER)",
      started_at, scheduled_for);
  if (!late) return std::nullopt;
  return *late;
}

Result<std::int64_t> Database::start_task_run(std::int64_t task_id, std::string_view task_name,
                                              std::optional<std::string_view> scheduled_for) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    // The clock is read once and bound as text, so the stored started_at and the lateness come
    // from the same instant.
    auto started = c.query_optional_text("SELECT datetime('now')");
    if (!started) return fail(started.error());
    if (!*started) return fail("datetime('now') gave NULL");
    std::optional<std::int64_t> lateness_s;
    // A slot that cannot be read leaves the lateness NULL, and the run still opens with the slot
    // text as given.
    if (scheduled_for) lateness_s = run_lateness_seconds(c, **started, *scheduled_for);
    auto inserted = c.execute(
        "INSERT INTO scheduled_task_runs (task_id, task_name, scheduled_for, started_at, status, "
        "lateness_s) "
        "VALUES (?1, ?2, ?3, ?4, 'running', ?5)",
        task_id, task_name, scheduled_for, **started, lateness_s);
    if (!inserted) return fail(inserted.error());
    // SQLite keeps the last rowid per connection, so it is read in the same `with` call as the
    // insert, before another insert can replace it.
    return c.last_insert_rowid();
  });
}

Status Database::record_deferred_run(std::int64_t task_id, std::string_view task_name,
                                     std::string_view reason) {
  return with([&](Connection& c) -> Status {
    // One reading is bound to both time columns, so a deferred run starts and finishes at the same
    // second.
    auto now = c.query_optional_text("SELECT datetime('now')");
    if (!now) return fail(now.error());
    auto inserted = c.execute(
        "INSERT INTO scheduled_task_runs (task_id, task_name, started_at, finished_at, status, "
        "reason) "
        "VALUES (?1, ?2, ?3, ?3, 'deferred', ?4)",
        task_id, task_name, *now, reason);
    if (!inserted) return fail(inserted.error());
    return {};
  });
}

namespace {

struct RunToGrade {
  std::optional<std::string> scheduled_for;
  std::optional<std::int64_t> lateness_s;
  std::string schedule;
  std::string schedule_type;
};

// The LEFT JOIN keeps a run whose task has been deleted, with schedule and type as empty strings.
// A missing run is the case that gives the no-rows error.
Result<RunToGrade> read_run_to_grade(Connection& c, std::int64_t run_id) {
  auto st = c.prepare(
      "SELECT r.scheduled_for, r.lateness_s, COALESCE(t.schedule, ''), COALESCE(t.schedule_type, "
      "'') "
      "FROM scheduled_task_runs r LEFT JOIN scheduled_tasks t ON t.id = r.task_id WHERE r.id = ?1");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, run_id); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
  auto scheduled_for = read_optional_text_column(*st, 0);
  if (!scheduled_for) return fail(scheduled_for.error());
  std::optional<std::int64_t> lateness_s;
  // NULL means the lateness was never measured and must stay apart from 0, which means on time.
  if (!st->column_is_null(1)) {
    auto late = read_integer_column(*st, 1);
    if (!late) return fail(late.error());
    lateness_s = *late;
  }
  auto schedule = read_text_column(*st, 2);
  if (!schedule) return fail(schedule.error());
  auto type = read_text_column(*st, 3);
  if (!type) return fail(type.error());
  return RunToGrade{std::move(*scheduled_for), lateness_s, std::move(*schedule), std::move(*type)};
}

}  // namespace

Status Database::finish_task_run(std::int64_t run_id, std::string_view status,
                                 std::optional<std::string_view> reason,
                                 std::optional<std::int64_t> output_chars,
                                 std::optional<std::string_view> delivered_to,
                                 std::optional<bool> delivery_ok,
                                 std::optional<std::string_view> meta) {
  return with([&](Connection& c) -> Status {
    // One transaction: another process never sees a run closed but not yet
    // counted, nor a grade without its close.
    if (auto s = c.execute_batch("BEGIN IMMEDIATE"); !s) return fail(s.error());
    // SQLite can end a transaction itself when a statement fails, and a ROLLBACK with none open is
    // an error, hence the check. The caller gets the first error, not that of the rollback.
    auto abandon = [&c](Error e) -> Status {
      if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
      return fail(std::move(e));
    };

    std::optional<std::string_view> verdict;
    std::int64_t lateness_s = 0;
    // Grading may fail without stopping the close: if the run cannot be read, the verdict stays
    // empty and the update below stores lateness_graded 0.
    if (auto run = read_run_to_grade(c, run_id)) {
      verdict = grade_run_lateness(run->schedule, run->schedule_type,
                                   run->scheduled_for.has_value(), run->lateness_s);
      lateness_s = run->lateness_s.value_or(0);
    }
    (void)c.execute(
        "UPDATE scheduled_task_runs SET lateness_graded = ?2, lateness_verdict = ?3 WHERE id = ?1",
        run_id, std::int64_t{verdict ? 1 : 0}, verdict);

    // Needs the verdict from above and must come before the close, which stores its result. With
    // 301 s late on a "15m" schedule, 'did_the_job' and "sent 3 lines" become 'degraded' and "sent
    // 3 lines; started 301s after it was due".
    const RunOutcome settled = downgrade_late_outcome(status, reason, verdict, lateness_s);
    std::optional<std::int64_t> ok;
    if (delivery_ok) ok = *delivery_ok ? 1 : 0;
    // An id that matches no run changes no rows and is not an error. Empty optionals are written
    // as NULL over whatever the row held.
    auto closed = c.execute(
        "UPDATE scheduled_task_runs SET finished_at = datetime('now'), status = ?2, reason = ?3, "
        "output_chars = ?4, delivered_to = ?5, delivery_ok = ?6, meta = ?7 WHERE id = ?1",
        run_id, settled.outcome, settled.detail, output_chars, delivered_to, ok, meta);
    if (!closed) return abandon(closed.error());

    // Tests the settled outcome, not the status passed in. Any other text counts as a run, a
    // failure included; a deleted task matches no row, so nothing is counted.
    if (settled.outcome != "deferred" && settled.outcome != "running") {
      (void)c.execute(
          "UPDATE scheduled_tasks SET run_count = COALESCE(run_count, 0) + 1 "
          "WHERE id = (SELECT task_id FROM scheduled_task_runs WHERE id = ?1)",
          run_id);
    }
    // A failed statement above may have ended the transaction itself; what
    // ran after it then stands on its own.
    if (c.in_transaction()) {
      // A COMMIT that fails, for instance because the database is busy, can leave the transaction
      // open, so it is rolled back too.
      if (auto s = c.execute_batch("COMMIT"); !s) return abandon(s.error());
    }
    return {};
  });
}

Result<bool> Database::target_delivered_within_days(std::string_view target, std::int64_t days) {
  // 30 becomes the SQLite modifier "-30 days", so the argument is a positive number of days back.
  const std::string window = fmt::format("-{} days", days);
  return with([&](Connection& c) -> Result<bool> {
    // IS NOT 0 lets NULL through: a delivery whose result was not recorded counts as made, whereas
    // != 0 would drop it.
    auto n = c.query_int(
        "SELECT EXISTS(SELECT 1 FROM scheduled_task_runs WHERE delivered_to = ?1 AND delivery_ok "
        "IS NOT 0 AND "
        "started_at >= datetime('now', ?2))",
        target, window);
    if (!n) return fail(n.error());
    return *n != 0;
  });
}

Result<std::optional<nlohmann::json>> Database::find_awaiting_commitment_loop(
    std::string_view platform, std::int64_t hours) {
  // The colon ends the platform name, so "telegram" matches "telegram:42" but no longer name that
  // merely begins the same way.
  const std::string pattern = fmt::format("{}:%", platform);
  const std::string window = fmt::format("-{} hours", hours);
  auto loop_id = with([&](Connection& c) {
    // json_extract gives 1 for a JSON true, which is why the flag is compared with 1. The join and
    // closed_at drop reminders whose loop is gone or closed before the newest run is picked.
    return c.query_optional_int(
        "SELECT CAST(json_extract(r.meta, '$.loop_id') AS INTEGER) AS lid FROM scheduled_task_runs "
        "r "
        "JOIN open_loops l ON l.id = CAST(json_extract(r.meta, '$.loop_id') AS INTEGER) "
        "WHERE json_extract(r.meta, '$.commitment') = 1 AND r.delivered_to LIKE ?1 "
        "AND r.finished_at >= datetime('now', ?2) AND l.closed_at IS NULL ORDER BY r.id DESC LIMIT "
        "1",
        pattern, window);
  });
  // A failed lookup gives the same empty result as no match; errors of the second read below are
  // returned.
  if (!loop_id || !*loop_id) return std::nullopt;
  // The loop itself is a read of its own, as the loop lookup makes it.
  return with([&](Connection& c) -> Result<std::optional<nlohmann::json>> {
    // The base text must already hold a WHERE clause for this AND to attach to.
    auto st = c.prepare(std::string(kOpenLoopsBaseSql) + " AND id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, **loop_id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::nullopt;
    auto loop = decode_open_loop(*st);
    if (!loop) return fail(loop.error());
    return std::optional(std::move(*loop));
  });
}

Result<std::int32_t> Database::get_daily_run_count() {
  // The day is taken from user_time, not from SQLite's 'now', which is UTC and can fall on another
  // date.
  const std::string today = user_time::today_text();
  return with([&](Connection& c) -> Result<std::int32_t> {
    auto st = c.prepare("SELECT run_count FROM scheduler_daily_runs WHERE run_date = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, today); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // No row for today means that nothing has been counted yet.
    if (!*row) return 0;
    return read_small_integer_column(*st, 0);
  });
}

std::optional<std::string> Database::get_metadata(std::string_view key) {
  auto value = with([&](Connection& c) {
    return c.query_optional_text("SELECT value FROM metadata WHERE key = ?1", key);
  });
  // A failed read, an absent key and a NULL value look the same to the caller.
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace orv::db
