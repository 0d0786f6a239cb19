// What the automation routes read from and write to orv-core.db: the
// automation and run objects built straight from the rows of `automations`
// and `automation_runs`, the statements of the routes, and the answer a
// database failure gives.
//
// Every routine takes the core Database and holds its lock for its own
// statement and row loop only; none keeps state. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_http/api.h"
#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::api_http {
struct CreateRequest;
struct UpdateRequest;
}  // namespace orv::api_http

namespace orv::api_http::routes::automations {

// The columns of an automation object, in the order automation_json reads
// them; the last one is the newest run's (by run id) events_matched.
inline constexpr std::string_view kAutomationColumns =
    "id,name,description,trigger_json,actions_json,notify_json,state_json,enabled,interval_minutes,"
    "last_run_at,next_run_at,last_error,run_count,post_to_chat,created_at,updated_at,"
    "consecutive_failures,auto_disabled_at,max_events_per_run,"
    "(SELECT r.events_matched FROM automation_runs r WHERE r.automation_id = automations.id "
    "ORDER BY r.id DESC LIMIT 1)";

// The columns of a run object, in the order run_json reads them.
inline constexpr std::string_view kRunColumns =
    "id,started_at,finished_at,trigger_result,actions_result,events_matched,success,error";

// The newest runs a single read shows.
inline constexpr int kRunsShown = 50;

// --- row readers ---

// The JSON text in `column` decoded: none when it is NULL or does not read
// as one JSON document (nesting at most 128 deep). A value of another
// storage class, or text that is not UTF-8, is the read error.
Result<std::optional<nlohmann::json>> json_column(const db::Statement& row, int column);

// One row over kAutomationColumns as its twenty-key object, or the error of
// the first column that fails to read.
Result<nlohmann::json> automation_json(const db::Statement& row);
// One row over kRunColumns as its eight-key object.
Result<nlohmann::json> run_json(const db::Statement& row);

// --- the routes' statements ---

// Every automation, highest id first.
Result<std::vector<nlohmann::json>> select_all(db::Database& db);
// The automation `id`, or none when no row has that id.
Result<std::optional<nlohmann::json>> select_one(db::Database& db, std::int64_t id);
// Its newest kRunsShown runs by started_at text.
Result<std::vector<nlohmann::json>> select_runs(db::Database& db, std::int64_t id);
// The automation and its runs, both in one write transaction (the runs are
// removed by hand, whatever the connection's foreign-key setting). The
// number of automations deleted, 0 or 1.
Result<std::int64_t> delete_row(db::Database& db, std::int64_t id);
// Empties state_json and clears last_error; the number of rows changed.
Result<std::int64_t> reset_row(db::Database& db, std::int64_t id);

// The columns a create writes, its defaults already applied.
struct NewAutomation {
  std::string name;
  std::optional<std::string> description;
  std::string trigger_json;
  std::string actions_json;
  std::optional<std::string> notify_json;
  bool enabled = true;
  std::int64_t interval_minutes = 15;
  bool post_to_chat = false;
  std::string created_at;
  std::int64_t max_events_per_run = 5;
};
// The create's body with its defaults applied: actions absent is the JSON
// null text, a max_events_per_run below 1 is 5; JSON values are written
// compact with sorted keys.
NewAutomation new_automation(const CreateRequest& body, std::string created_at);
// The new row's id, read under the same hold of the lock as the insert.
Result<std::int64_t> insert_row(db::Database& db, const NewAutomation& row);

// A bound value of an update: text or a signed 64-bit integer.
using SqlValue = std::variant<std::string, std::int64_t>;
// The update's statement: "updated_at = ?1" and then one assignment for
// each key present, in the record's key order, and the id last.
struct UpdateStatement {
  std::string sql;
  std::vector<SqlValue> values;
};
UpdateStatement update_statement(const UpdateRequest& body, std::string now, std::int64_t id);
// Runs `sql` with `values` bound to ?1, ?2, ... in order; the number of rows
// changed.
Result<std::int64_t> update_row(db::Database& db, std::string_view sql, const std::vector<SqlValue>& values);

// The 500 answer of a database failure: {"error": the error's own text,
// "ok": false}.
ApiResponse db_error(Error error);

}  // namespace orv::api_http::routes::automations
