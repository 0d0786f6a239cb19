// The last run of each scheduled task, kept in the core database's
// `run_state` table (created on first use), and the per-lane character
// totals of one conversation's turn events.
//
// Thread-safe: load, record and lane_totals hold the Database's lock for
// their whole duration; lane_chars runs on a connection whose lock the
// caller already holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}  // namespace orv::db
namespace orv::sqlite {
class Connection;
}  // namespace orv::sqlite

namespace orv::run_state {

// What the previous run of a task left behind.
struct RunState {
  std::optional<std::string> last_status;
  std::optional<std::string> last_headline;
  std::optional<std::string> last_report;
  std::optional<std::string> lens;
  std::string updated_at;  // UTC, "%Y-%m-%d %H:%M:%S"
  std::optional<std::int64_t> last_run_id;

  friend bool operator==(const RunState&, const RunState&) = default;
};

// One finished run. The report part is filled only for a run whose report
// the scheduler keeps; without `last_report_hash` the stored report, its
// headline, hash, lens and revision stay as they were.
struct RunStateUpdate {
  std::int64_t task_id = 0;
  std::string task_name = {};
  std::optional<std::int64_t> last_run_id = std::nullopt;
  std::string last_status = {};
  std::optional<std::string> last_report_hash = std::nullopt;
  std::optional<std::string> last_headline = std::nullopt;  // replaced, even by nothing
  std::optional<std::string> last_report = std::nullopt;    // replaced, even by nothing
  std::optional<std::string> lens = std::nullopt;           // nothing keeps the stored lens
  std::optional<std::string> git_head = std::nullopt;       // nothing keeps the stored revision
};

// Characters the turn event log recorded per lane for one conversation.
struct LaneTotals {
  std::int64_t history = 0;
  std::int64_t run_state = 0;
  std::int64_t user_text = 0;

  friend bool operator==(const LaneTotals&, const LaneTotals&) = default;
};

// The task's row, or nothing: no row, a row that does not read as a
// RunState, or a table that could not be created.
std::optional<RunState> load(db::Database& db, std::int64_t task_id);

// Upserts the task's row, stamped with the current UTC time. On failure the
// database's error, and the row is unchanged.
Status record(db::Database& db, const RunStateUpdate& update);

// Sum of `chars` of the conversation's turn events in `lane` at or after
// `since` (time texts compared as text); 0 on any failure.
std::int64_t lane_chars(sqlite::Connection& c, std::string_view conversation_id,
                        std::string_view lane, std::string_view since);

// lane_chars of "history", "run_state" and "user_text" under one lock.
LaneTotals lane_totals(db::Database& db, std::string_view conversation_id, std::string_view since);

}  // namespace orv::run_state
