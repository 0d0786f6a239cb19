// run_state on the core database. The table is created on demand by every
// read and write, so a core file of any age gains it at first use.
#include "run_state/run_state.h"

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "time_util/time_util.h"

namespace orv::run_state {
namespace {

// task_id is the primary key, so a task has at most one row, and it is the conflict target on
// which both upserts rely.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS run_state (\n"
    "    task_id INTEGER PRIMARY KEY,\n"
    "    task_name TEXT NOT NULL,\n"
    "    last_run_id INTEGER,\n"
    "    last_status TEXT,\n"
    "    last_report_hash TEXT,\n"
    "    last_headline TEXT,\n"
    "    last_report TEXT,\n"
    "    lens TEXT,\n"
    "    git_head TEXT,\n"
    "    carry_forward_json TEXT,\n"
    "    updated_at TEXT NOT NULL\n"
    ");";

// select_row reads these columns by position: 0 to 3 are the optional texts, 4 is updated_at and 5
// the run id. Reordering them here means changing it too.
constexpr std::string_view kSelect =
    "SELECT last_status, last_headline, last_report, lens, updated_at, last_run_id FROM run_state "
    "WHERE task_id = ?1";

// The report columns are not named, so an existing row keeps them and a new row starts with them
// NULL.
constexpr std::string_view kUpsertStatus =
    "INSERT INTO run_state (task_id, task_name, last_run_id, last_status, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(task_id) DO UPDATE SET task_name = excluded.task_name, "
    "last_run_id = excluded.last_run_id, last_status = excluded.last_status, "
    "updated_at = excluded.updated_at";

// In the update part, excluded.lens is the incoming value and plain lens the stored one. With "x"
// stored and NULL incoming, COALESCE keeps "x". Headline and report have no such fallback, so an
// incoming NULL erases them.
constexpr std::string_view kUpsertReport =
    "INSERT INTO run_state (task_id, task_name, last_run_id, last_status, last_report_hash, "
    "last_headline, last_report, lens, git_head, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(task_id) DO UPDATE SET task_name = excluded.task_name, "
    "last_run_id = excluded.last_run_id, last_status = excluded.last_status, "
    "last_report_hash = excluded.last_report_hash, last_headline = excluded.last_headline, "
    "last_report = excluded.last_report, lens = COALESCE(excluded.lens, lens), "
    "git_head = COALESCE(excluded.git_head, git_head), updated_at = excluded.updated_at";

// SUM over no rows is NULL, which COALESCE turns into 0. The time is compared as text, so `since`
// must use the same layout as the stored `at` values.
constexpr std::string_view kLaneChars =
    "SELECT COALESCE(SUM(chars),0) FROM turn_events WHERE conversation_id = ?1 AND lane = ?2 AND "
    "at >= ?3";

// The row's columns are read by storage class: an integer where text is
// expected (or the other way round), or text that is not UTF-8, makes the
// row unreadable.
std::optional<RunState> select_row(sqlite::Connection& c, std::int64_t task_id) {
  auto st = c.prepare(kSelect);
  if (!st || !st->bind(1, task_id)) return std::nullopt;
  auto row = st->step();
  // The first test catches a failed step, the second a query that found no row; callers see both
  // as nothing.
  if (!row || !*row) return std::nullopt;

  RunState out;
  // The targets stand in the column order of kSelect, so the index in the loop serves both as
  // column number and as array position.
  std::optional<std::string>* texts[] = {&out.last_status, &out.last_headline, &out.last_report,
                                         &out.lens};
  for (int col = 0; col < 4; ++col) {
    auto value = st->read_optional_text(col);
    if (!value) return std::nullopt;
    *texts[col] = *std::move(value);
  }
  auto updated = st->read_text(4);
  if (!updated) return std::nullopt;
  out.updated_at = *std::move(updated);
  // There are two levels here: a failed read makes the whole row unreadable, while a NULL is a
  // valid empty run id.
  auto run_id = st->read_optional_int(5);
  if (!run_id) return std::nullopt;
  out.last_run_id = *run_id;
  return out;
}

// Drops the number that execute returns on success and passes on only its error.
Status ok_or_error(const Result<std::int64_t>& r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

std::optional<RunState> load(db::Database& db, std::int64_t task_id) {
  return db.with([&](db::Connection& c) -> std::optional<RunState> {
    // Creating the table first lets a load on a fresh core file find an empty table instead of
    // failing on a missing one.
    if (!c.execute_batch(kCreate)) return std::nullopt;
    return select_row(c, task_id);
  });
}

Status record(db::Database& db, const RunStateUpdate& u) {
  return db.with([&](db::Connection& c) -> Status {
    if (auto created = c.execute_batch(kCreate); !created) return created;
    const std::string now = time_util::now_utc_string();
    // The hash alone decides which statement runs. An update that carries a headline or report but
    // no hash writes only the status columns, and the rest is ignored.
    if (!u.last_report_hash) {
      return ok_or_error(
          c.execute(kUpsertStatus, u.task_id, u.task_name, u.last_run_id, u.last_status, now));
    }
    return ok_or_error(c.execute(kUpsertReport, u.task_id, u.task_name, u.last_run_id,
                                 u.last_status, u.last_report_hash, u.last_headline, u.last_report,
                                 u.lens, u.git_head, now));
  });
}

std::int64_t lane_chars(sqlite::Connection& c, std::string_view conversation_id,
                        std::string_view lane, std::string_view since) {
  auto total = c.query_int(kLaneChars, conversation_id, lane, since);
  // A failed query counts as 0, so the caller cannot tell it from a lane without events.
  return total ? *total : 0;
}

LaneTotals lane_totals(db::Database& db, std::string_view conversation_id, std::string_view since) {
  // One callback covers all three sums, so no other call through this Database can add events
  // between them. It uses lane_chars on the connection it was given and must not enter the
  // Database again while the lock is held.
  return db.with([&](db::Connection& c) {
    LaneTotals totals;
    totals.history = lane_chars(c, conversation_id, "history", since);
    totals.run_state = lane_chars(c, conversation_id, "run_state", since);
    totals.user_text = lane_chars(c, conversation_id, "user_text", since);
    return totals;
  });
}

}  // namespace orv::run_state
