// The scheduler's task rows: adding with the duplicate guard, listing,
// deleting, and the one-row lookups of the tick, the tools and the API.
#include "db/scheduled_tasks.h"

#include <utility>
#include <vector>

#include "db/database.h"
#include "db/one_row.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "util/text.h"

namespace orv::db {

namespace {

// Runs the SQL behind the scheduler's task operations and turns rows into plain records. The
// Database methods pass a lambda to with, which supplies the connection, and hand failures back in
// the Result; the next-run and timezone lookups instead turn them into an empty answer. Adding
// joins the duplicate check and the insert in one write transaction. A missing row has different
// answers by method: an empty optional, false, or the error built here, which a refused duplicate
// shares, so callers can't tell those two apart by the error alone.
Error no_rows() { return Error(std::string(kNoRowsMessage), kNoRowsCode); }

// COUNT(*) yields one row even when nothing matches, so a missing task gives false and an error
// means that the query itself failed.
Result<bool> count_above_zero(Connection& c, std::string_view sql, auto arg) {
  auto n = c.query_int(sql, arg);
  if (!n) return fail(n.error());
  return *n > 0;
}

// Shared by the insert guard and has_enabled_task_named, so both agree on when a name is taken.
// Paused rows don't count.
constexpr std::string_view kEnabledNamedSql =
    "SELECT COUNT(*) FROM scheduled_tasks WHERE name = ?1 AND enabled = 1";

}  // namespace

Result<std::int64_t> insert_scheduled_task(Connection& c, std::string_view name,
                                           std::string_view schedule,
                                           std::string_view schedule_type,
                                           std::string_view payload_type,
                                           std::string_view payload, bool one_shot,
                                           std::optional<std::string_view> next_run_at,
                                           std::optional<std::string_view> timezone) {
  // One enabled row with this name gives 1 and refuses the insert; two paused ones give 0 and let
  // it through.
  if (auto taken = c.query_int(kEnabledNamedSql, name); taken && *taken > 0) return fail(no_rows());
  // The enabled flag and run count are not listed, so a new row takes them from the table's
  // defaults. An empty next_run_at is stored as NULL, which is_task_due treats as due at once.
  auto inserted = c.execute(
      "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
      "one_shot, "
      "next_run_at, timezone) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      name, schedule, schedule_type, payload_type, payload, std::int64_t{one_shot ? 1 : 0},
      next_run_at, timezone);
  if (!inserted) return fail(inserted.error());
  // SQLite keeps this id per connection, so it must be read before another insert runs on the same
  // one.
  return c.last_insert_rowid();
}

// The number of deleted rows is dropped, so a name that no row has is still a success.
Status delete_tasks_named(Connection& c, std::string_view name) {
  auto n = c.execute("DELETE FROM scheduled_tasks WHERE name = ?1", name);
  if (!n) return fail(n.error());
  return {};
}

Result<std::int64_t> Database::add_scheduled_task(std::string_view name, std::string_view schedule,
                                                  std::string_view schedule_type,
                                                  std::string_view payload_type,
                                                  std::string_view payload, bool one_shot,
                                                  std::optional<std::string_view> next_run_at,
                                                  std::optional<std::string_view> timezone) {
  return with([&](Connection& c) {
    // IMMEDIATE: the guard's read and the insert must see the same table, or
    // two processes could both find the name free.
    return in_write_transaction<std::int64_t>(c, [&](Connection& c) {
      return insert_scheduled_task(c, name, schedule, schedule_type, payload_type, payload,
                                   one_shot, next_run_at, timezone);
    });
  });
}

Status Database::delete_tasks_named(std::string_view name) {
  // The db:: prefix is needed: inside the class the bare name finds this one-argument member and
  // hides the free function.
  return with([&](Connection& c) { return db::delete_tasks_named(c, name); });
}

Result<std::vector<ScheduledTask>> Database::list_scheduled_tasks() {
  return with([](Connection& c) -> Result<std::vector<ScheduledTask>> {
    auto st = c.prepare(kListScheduledTasksSql);
    if (!st) return fail(st.error());
    // A row that fails to decode fails the whole listing, so callers never get a list with silent
    // gaps.
    return collect_rows(*st, [](const Statement& row) -> Result<ScheduledTask> {
      auto r = decode_scheduled_task_row(row);
      if (!r) return fail(r.error());
      // Bound by reference, so the moves below take the strings out of r instead of copying them.
      auto& [id, name, schedule, type, payload, enabled, one_shot, next, last] = *r;
      // Filled by position, so the order must match the fields of ScheduledTask. Swapping two of
      // the strings would still compile.
      return ScheduledTask{
          id,      std::move(name), std::move(schedule), std::move(type), std::move(payload),
          enabled, one_shot,        std::move(next),     std::move(last)};
    });
  });
}

Status Database::delete_scheduled_task(std::int64_t id) {
  return with([&](Connection& c) -> Status {
    auto n = c.execute("DELETE FROM scheduled_tasks WHERE id = ?1", id);
    if (!n) return fail(n.error());
    return {};
  });
}

Result<bool> Database::is_task_due(std::int64_t id, std::string_view now) {
  return with([&](Connection& c) -> Result<bool> {
    // The parentheses matter: AND binds tighter than OR, so without them every row with an early
    // enough next_run_at would count, whatever its id or switch. The times compare as text, so now
    // must have the same format as the stored value for the order to follow time.
    auto n = c.query_int(
        "SELECT COUNT(*) FROM scheduled_tasks WHERE id = ?1 AND enabled = 1 AND (next_run_at IS "
        "NULL OR "
        "next_run_at <= ?2)",
        id, now);
    if (!n) return fail(n.error());
    return *n > 0;
  });
}

Result<std::optional<TaskSchedule>> Database::get_task_schedule_by_name(std::string_view name) {
  return with([&](Connection& c) {
    // A name can belong to several rows, paused ones and an enabled one. The lowest id wins, even
    // if that row is paused and a later one is enabled.
    return first_row_as(
        c, "SELECT schedule, enabled FROM scheduled_tasks WHERE name = ?1 ORDER BY id LIMIT 1",
        [](const Statement& st) -> Result<TaskSchedule> {
          auto schedule = read_text_column(st, 0);
          if (!schedule) return fail(schedule.error());
          auto enabled = read_integer_column(st, 1);
          if (!enabled) return fail(enabled.error());
          return TaskSchedule{std::move(*schedule), *enabled != 0};
        },
        name);
  });
}

Result<std::optional<std::int64_t>> Database::find_task_id_by_name(std::string_view name) {
  return with([&](Connection& c) {
    // Uses the same order as get_task_schedule_by_name, so both pick the same row as long as the
    // table doesn't change in between.
    return first_row_as(
        c, "SELECT id FROM scheduled_tasks WHERE name = ?1 ORDER BY id LIMIT 1",
        [](const Statement& st) { return read_integer_column(st, 0); }, name);
  });
}

Result<std::optional<TaskSummary>> Database::get_task_summary(std::int64_t id) {
  return with([&](Connection& c) {
    // An unknown id is a success with an empty optional; an unreadable column is an error.
    return first_row_as(
        c, "SELECT name, schedule, enabled FROM scheduled_tasks WHERE id = ?1",
        [](const Statement& st) -> Result<TaskSummary> {
          auto name = read_text_column(st, 0);
          if (!name) return fail(name.error());
          auto schedule = read_text_column(st, 1);
          if (!schedule) return fail(schedule.error());
          auto enabled = read_integer_column(st, 2);
          if (!enabled) return fail(enabled.error());
          return TaskSummary{std::move(*name), std::move(*schedule), *enabled != 0};
        },
        id);
  });
}

Result<TaskRecurrence> Database::get_task_recurrence(std::int64_t id) {
  auto row = with([&](Connection& c) {
    return first_row_as(
        c, "SELECT one_shot, schedule, schedule_type FROM scheduled_tasks WHERE id = ?1",
        [](const Statement& st) -> Result<TaskRecurrence> {
          auto one_shot = read_small_integer_column(st, 0);
          if (!one_shot) return fail(one_shot.error());
          auto schedule = read_text_column(st, 1);
          if (!schedule) return fail(schedule.error());
          auto type = read_text_column(st, 2);
          if (!type) return fail(type.error());
          return TaskRecurrence{*one_shot, std::move(*schedule), std::move(*type)};
        },
        id);
  });
  if (!row) return fail(row.error());
  // The lookup itself succeeded but found nothing. Here that becomes an error, since the return
  // type has no empty state.
  if (!*row) return fail(no_rows());
  return std::move(**row);
}

Result<std::int64_t> Database::get_task_run_count(std::int64_t id) {
  auto row = with([&](Connection& c) {
    // COALESCE turns a NULL count into 0. It can't help when the row is missing, so that case
    // still ends in the no-row error below.
    return first_row_as(
        c, "SELECT COALESCE(run_count, 0) FROM scheduled_tasks WHERE id = ?1",
        [](const Statement& st) { return read_integer_column(st, 0); }, id);
  });
  if (!row) return fail(row.error());
  if (!*row) return fail(no_rows());
  return **row;
}

std::optional<std::string> Database::get_task_next_run_at(std::int64_t id) {
  auto row = with([&](Connection& c) {
    return first_row_as(
        c, "SELECT next_run_at FROM scheduled_tasks WHERE id = ?1",
        [](const Statement& st) { return read_optional_text_column(st, 0); }, id);
  });
  // The result has three layers: the query may fail, the row may be missing, and the column may be
  // NULL. The first two end here; the third is the inner optional returned below, so callers see
  // one empty answer for all three.
  if (!row || !*row) return std::nullopt;
  return std::move(**row);
}

std::optional<std::string> Database::get_task_timezone(std::int64_t id) {
  auto row = with([&](Connection& c) {
    return first_row_as(
        c, "SELECT timezone FROM scheduled_tasks WHERE id = ?1",
        [](const Statement& st) { return read_optional_text_column(st, 0); }, id);
  });
  if (!row || !*row || !**row) return std::nullopt;
  // Trimmed so that " Europe/Berlin " gives "Europe/Berlin", while a value of blanks alone becomes
  // empty and counts as no timezone.
  std::string zone(util::trim(***row));
  if (zone.empty()) return std::nullopt;
  return zone;
}

Result<bool> Database::is_task_enabled(std::int64_t id) {
  return with([&](Connection& c) {
    return count_above_zero(c, "SELECT COUNT(*) FROM scheduled_tasks WHERE id = ?1 AND enabled = 1",
                            id);
  });
}

Result<bool> Database::has_enabled_task_named(std::string_view name) {
  // The answer may be outdated by the time a caller adds a task, which is why the insert repeats
  // this check inside its own transaction.
  return with([&](Connection& c) { return count_above_zero(c, kEnabledNamedSql, name); });
}

}  // namespace orv::db
