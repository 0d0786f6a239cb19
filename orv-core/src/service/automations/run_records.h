// What is stored about automation runs in orv-core.db: the run log
// (`automation_runs`) and the bookkeeping columns of `automations` (next
// run, failure count, the breaker's stamp). Each call takes the shared
// Database, holds its lock for its statement(s) and runs on the caller's
// thread. Every instant written into `automations` is SQLite's
// datetime('now', ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::automations {

// One row of the run log as it is written.
struct RunRow {
  std::int64_t automation_id = 0;
  std::string started_at;   // "%Y-%m-%dT%H:%M:%S.mmmZ"
  std::string finished_at;  // same form
  std::optional<std::string> trigger_result;
  std::optional<std::string> actions_result;
  std::int64_t events_matched = 0;
  bool success = false;
  std::optional<std::string> error;
};

Status insert_automation_run(db::Database& db, const RunRow& row);

// Stores a failed run (last error, last run now, next run one interval
// ahead, one more consecutive failure) and reads the new count back under
// the same hold of the lock. A missing id fails with the no-rows error.
Result<std::int64_t> record_automation_failure(db::Database& db, std::int64_t id,
                                               std::string_view error,
                                               std::int64_t interval_minutes);

// Disables the automation and stamps auto_disabled_at, only while it has
// no stamp yet. The number of rows changed.
Result<std::int64_t> auto_disable_automation(db::Database& db, std::int64_t id);

// Stores a completed run: the new state, last/next run, last_error =
// `last_error`, run_count + 1, consecutive_failures 0, updated_at now.
Status store_success(db::Database& db, std::int64_t id, std::string_view state_json,
                     std::int64_t interval_minutes, const std::optional<std::string>& last_error);

// Moves next_run_at one day ahead, keeping the periodic pass away while a
// run by hand is under way. The number of rows changed (0: no such id).
Result<std::int64_t> claim_automation_for_run(db::Database& db, std::int64_t id);

// Whether the periodic pass would take the automation now: enabled, and its
// next run unset or, as a date-time, not later than `now`.
Result<bool> automation_still_due(db::Database& db, std::int64_t id,
                                  std::chrono::system_clock::time_point now);

// The newest run of the automation as {"run_id", "started_at",
// "finished_at", "events_matched", "success", "error"}; the no-rows error
// when it has none.
Result<nlohmann::json> last_automation_run(db::Database& db, std::int64_t id);

// The run-record instant: UTC "%Y-%m-%dT%H:%M:%S.mmmZ".
std::string run_instant(std::chrono::system_clock::time_point at);

}  // namespace orv::automations
