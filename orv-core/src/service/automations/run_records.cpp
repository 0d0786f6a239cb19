// Run-log and breaker-state statements.
#include "automations/run_records.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "db/database.h"
#include "time_util/time_util.h"
#include "util/json_instances.h"

namespace orv::automations {

using std::chrono::system_clock;

// Writes and reads the stored trace of automation runs with short SQL statements, those of one
// call running inside a single db.with. A failed run raises the failure count and returns it, so
// that a caller can compare it with a limit and then call auto_disable_automation; a completed run
// sets the count back to zero. Both move next_run_at ahead by the interval, and
// automation_still_due compares that column with a given time. The run log is a separate table,
// where insert_automation_run adds rows and last_automation_run reads the newest one.
std::string run_instant(system_clock::time_point at) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(at);
  // Formatting whole seconds keeps %S from printing a fraction of its own, so the rest can follow
  // as three padded digits: 9.042 s splits into 9 and 42 and prints as "09.042".
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", secs, (ms - secs).count());
}

Status insert_automation_run(db::Database& db, const RunRow& row) {
  return db.with([&](db::Connection& c) -> Status {
    // An empty optional is stored as SQL NULL, which last_automation_run gives back as JSON null.
    auto done = c.execute(
        "INSERT INTO automation_runs (automation_id, started_at, finished_at, trigger_result, "
        "actions_result, events_matched, success, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        row.automation_id, row.started_at, row.finished_at, row.trigger_result, row.actions_result,
        row.events_matched, std::int64_t{row.success ? 1 : 0}, row.error);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::int64_t> record_automation_failure(db::Database& db, std::int64_t id, std::string_view error,
                                               std::int64_t interval_minutes) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // The modifier is put together as text, so an interval of 30 becomes '+30 minutes'. COALESCE
    // lets a NULL count go to 1; NULL + 1 would stay NULL.
    auto done = c.execute(
        "UPDATE automations SET last_error = ?1, last_run_at = datetime('now'), "
        "next_run_at = datetime('now', '+' || ?2 || ' minutes'), "
        "consecutive_failures = COALESCE(consecutive_failures, 0) + 1 WHERE id = ?3",
        error, std::to_string(interval_minutes), id);
    if (!done) return fail(done.error());
    // An UPDATE that matches no row is no error in SQLite, so a missing id only shows up in this
    // read.
    return c.query_int("SELECT COALESCE(consecutive_failures, 0) FROM automations WHERE id = ?1", id);
  });
}

Result<std::int64_t> auto_disable_automation(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) {
    // The IS NULL condition makes a second call change 0 rows, so the first stamp stays and a
    // caller can tell the call that tripped the breaker from later ones.
    return c.execute(
        "UPDATE automations SET enabled = 0, auto_disabled_at = datetime('now') "
        "WHERE id = ?1 AND auto_disabled_at IS NULL",
        id);
  });
}

Status store_success(db::Database& db, std::int64_t id, std::string_view state_json,
                     std::int64_t interval_minutes, const std::optional<std::string>& last_error) {
  return db.with([&](db::Connection& c) -> Status {
    // An empty last_error clears the text that an earlier failure left.
    auto done = c.execute(
        "UPDATE automations SET state_json = ?1, last_run_at = datetime('now'), "
        "next_run_at = datetime('now', '+' || ?2 || ' minutes'), last_error = ?3, "
        "run_count = run_count + 1, consecutive_failures = 0, updated_at = datetime('now') WHERE id = ?4",
        state_json, std::to_string(interval_minutes), last_error, id);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::int64_t> claim_automation_for_run(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) {
    // The day is counted from now, not from the old next run, and enabled is left as it was.
    return c.execute("UPDATE automations SET next_run_at = datetime('now', '+1 day') WHERE id = ?1", id);
  });
}

Result<bool> automation_still_due(db::Database& db, std::int64_t id, system_clock::time_point now) {
  return db.with([&](db::Connection& c) {
    // This repeats the due condition of the query in select_due.cpp; change both together, or a
    // selected automation may be refused here. datetime() on both sides lets the "T...Z" and the
    // blank-separated forms compare alike.
    return c.query_exists(
        "SELECT 1 FROM automations WHERE id = ?1 AND enabled = 1 "
        "AND (next_run_at IS NULL OR datetime(next_run_at) <= datetime(?2))",
        id, time_util::utc_string(now));
  });
}

Result<nlohmann::json> last_automation_run(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) -> Result<nlohmann::json> {
    auto st = c.prepare(
        "SELECT id, started_at, finished_at, events_matched, success, error FROM automation_runs "
        "WHERE automation_id = ?1 ORDER BY id DESC LIMIT 1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
    const auto text_or_null = [&](int column) -> nlohmann::json {
      auto v = st->column_optional_text(column);
      return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    // Type 1 is SQLite's integer: a count stored as NULL or text reads as 0, and success is true
    // only for the integer 1.
    const bool matched_int = st->column_type(3) == 1;
    return nlohmann::json{{"run_id", st->column_int(0)},
                          {"started_at", text_or_null(1)},
                          {"finished_at", text_or_null(2)},
                          {"events_matched", matched_int ? st->column_int(3) : 0},
                          {"success", st->column_type(4) == 1 && st->column_int(4) == 1},
                          {"error", text_or_null(5)}};
  });
}

}  // namespace orv::automations
