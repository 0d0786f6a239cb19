// The scheduler's one-statement reads and writes on the core database.
#include "scheduler/run_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "db/database.h"
#include "db/migrations/script.h"
#include "scheduler/schedule_text.h"
#include "user_time/user_time.h"

namespace orv::scheduler {

namespace {

using sqlite::Connection;

// Drops the row count and keeps the error, so an UPDATE that matches no row still counts as
// success: marking or disabling an id that no longer exists reports no failure.
Status changed(Result<std::int64_t> r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

Status log_task_run(db::Database& db, std::int64_t id, std::string_view name,
                    std::string_view result, std::optional<std::string_view> metadata) {
  // The name stands between double quotes in the message, so its own quotes are turned into
  // apostrophes on a copy: a task called say "hi" is logged as say 'hi'.
  std::string shown(name);
  std::replace(shown.begin(), shown.end(), '"', '\'');
  const std::string message =
      fmt::format("[scheduler] Ran task \"{}\" (task_id:{}): {}", shown, id, result);
  return changed(db.with([&](Connection& c) {
    return c.execute(
        "INSERT INTO work_logs (message, category, source, agent_type, session_id, metadata) "
        "VALUES (?1, 'scheduler', 'ld4', 'scheduler', NULL, ?2)",
        message, metadata);
  }));
}

// The first run of a date inserts a row with 1, and later runs of that date add one in the same
// statement, so there is no separate read to race with. The conflict clause needs run_date to be
// unique.
Status count_daily_run(db::Database& db) {
  const std::string today = user_time::today_text();
  return changed(db.with([&](Connection& c) {
    return c.execute(
        "INSERT INTO scheduler_daily_runs (run_date, run_count) VALUES (?1, 1) "
        "ON CONFLICT(run_date) DO UPDATE SET run_count = run_count + 1",
        today);
  }));
}

// The first 19 characters of the instant text end at the seconds, so 2026-03-01T09:00:00.123Z is
// stored as 2026-03-01T09:00:00Z. `next` is written as given and has to be in the instant_text
// form, because due_tasks compares it as text.
Status mark_ran(db::Database& db, std::int64_t id, std::string_view next) {
  // "%Y-%m-%dT%H:%M:%SZ": the stored instant form without its milliseconds.
  const std::string last = instant_text(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now()))
                               .substr(0, 19) +
                           "Z";
  return changed(db.with([&](Connection& c) {
    return c.execute("UPDATE scheduled_tasks SET last_run_at = ?1, next_run_at = ?2 WHERE id = ?3",
                     last, next, id);
  }));
}

Status disable_task(db::Database& db, std::int64_t id, std::string_view reason) {
  const std::string description = fmt::format("[disabled: {}]", reason);
  return changed(db.with([&](Connection& c) -> Result<std::int64_t> {
    // When this first try fails, its error is kept in `done` and returned if the column exists or
    // cannot be looked up, since the failure then has some other cause than the absent column.
    auto done = c.execute("UPDATE scheduled_tasks SET enabled = 0, description = ?1 WHERE id = ?2",
                          description, id);
    if (done) return done;
    // No migration gives the table its description column: the first task
    // disabled adds it, and a task that cannot take its reason still stops.
    if (auto has = c.column_exists("scheduled_tasks", "description"); !has || *has) return done;
    if (db::add_column_if_missing(c, "scheduled_tasks", "description", "TEXT"))
      return c.execute("UPDATE scheduled_tasks SET enabled = 0, description = ?1 WHERE id = ?2",
                       description, id);
    // Reached when the column could not be added: the reason is lost, but due_tasks no longer
    // selects the row.
    return c.execute("UPDATE scheduled_tasks SET enabled = 0 WHERE id = ?1", id);
  }));
}

std::string db_now(db::Database& db) {
  auto now = db.with([](Connection& c) { return c.query_optional_text("SELECT datetime('now')"); });
  // Two layers are checked before the text is taken: the query may have failed, or it may have
  // given no value. Both end as an empty string.
  return now && *now ? **now : std::string();
}

Result<std::vector<std::string>> recent_delivery_targets(db::Database& db, std::int64_t limit) {
  return db.with([&](Connection& c) -> Result<std::vector<std::string>> {
    // IS NOT 0 also keeps rows whose delivery_ok is NULL, which != 0 would drop. Targets are not
    // made distinct, so one that received several runs appears several times.
    auto st = c.prepare(
        "SELECT delivered_to FROM scheduled_task_runs WHERE delivered_to IS NOT NULL AND "
        "delivered_to != '' AND delivery_ok IS NOT 0 ORDER BY id DESC LIMIT ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, limit); !b) return fail(b.error());
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      // An error part way through discards the rows gathered so far; the caller gets either the
      // full list or the error.
      if (!row) return fail(row.error());
      if (!*row) return out;
      out.push_back(st->column_text(0));
    }
  });
}

Result<std::vector<DueTaskRow>> due_tasks(db::Database& db, std::string_view now_text) {
  return db.with([&](Connection& c) -> Result<std::vector<DueTaskRow>> {
    // next_run_at is compared as text, so `now_text` needs the same year-to-seconds layout with a
    // "T" in the middle for the order to match time.
    auto st = c.cached(
        "SELECT id, name, payload_type, payload FROM scheduled_tasks WHERE enabled = 1 AND "
        "(next_run_at IS NULL OR next_run_at <= ?1) ORDER BY next_run_at");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, now_text); !b) return fail(b.error());
    std::vector<DueTaskRow> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return out;
      // The row is filled by position, so the SELECT list and the fields of DueTaskRow must keep
      // the same order.
      out.push_back({st->column_int(0), st->column_text(1), st->column_text(2),
                     st->column_text(3)});
    }
  });
}

std::optional<std::string> task_depends_on(db::Database& db, std::int64_t id) {
  auto deps = db.with([&](Connection& c) {
    return c.query_optional_text("SELECT depends_on FROM scheduled_tasks WHERE id = ?1", id);
  });
  // A failed read looks the same to the caller as a task without a dependency.
  if (!deps) return std::nullopt;
  return *deps;
}

Result<std::vector<ZoneTask>> user_zone_tasks(db::Database& db) {
  return db.with([&](Connection& c) -> Result<std::vector<ZoneTask>> {
    auto st = c.prepare(
        "SELECT id, schedule, schedule_type FROM scheduled_tasks WHERE enabled = 1 AND timezone "
        "= ?1");
    if (!st) return fail(st.error());
    // The same word that default_schedule_timezone stores for "at" and "cron" tasks without a zone
    // of their own.
    if (auto b = st->bind(1, "@user"); !b) return fail(b.error());
    std::vector<ZoneTask> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return out;
      out.push_back({st->column_int(0), st->column_text(1), st->column_text(2)});
    }
  });
}

// Unlike mark_ran, this leaves last_run_at alone, so moving the due time does not look like a run.
Status set_next_run_at(db::Database& db, std::int64_t id, std::string_view next) {
  return changed(db.with([&](Connection& c) {
    return c.execute("UPDATE scheduled_tasks SET next_run_at = ?1 WHERE id = ?2", next, id);
  }));
}

Status store_metadata(db::Database& db, std::string_view key, std::string_view value) {
  return changed(db.with([&](Connection& c) {
    // REPLACE removes a row with the same unique key and inserts a new one, rather than updating
    // it in place.
    return c.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", key, value);
  }));
}

}  // namespace orv::scheduler
