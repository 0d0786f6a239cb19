// The work log: short entries of what the system did ("Installed MCP server
// …", "Health check failed …"), one `work_logs` row each in the project's
// core database.
//
// A logger never fails to exist: when the core database cannot be opened it
// writes to an in-memory database instead, and those entries are lost.
// Thread-safe: every write takes the Database's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "db/database.h"
#include "project/root.h"
#include "util/error.h"

namespace orv::work_logger {

class WorkLogger {
 public:
  // Opens the core file (db/core_path.h) under `root` (connection settings only, no schema
  // work). When that fails it says "⚠️  Failed to open work logger DB -
  // using in-memory (writes discarded)" on standard output if DEBUG is set
  // and logs to an in-memory database instead.
  static WorkLogger open(const project::Root& root);
  static WorkLogger open(const std::filesystem::path& core_db_path);

  // A logger on a core database the process already holds.
  explicit WorkLogger(db::DatabasePtr database, bool discarded = false);

  // Inserts one row: the message, the category, the optional agent type and
  // session id; the database's error when the insert fails.
  Status log(std::string_view message, std::string_view category,
             std::optional<std::string_view> agent_type = std::nullopt,
             std::optional<std::string_view> session_id = std::nullopt) const;

  // True when the entries go to the in-memory stand-in.
  bool discarded() const { return discarded_; }
  const db::DatabasePtr& database() const { return database_; }

 private:
  db::DatabasePtr database_;
  bool discarded_ = false;
};

// "Health check failed for server '{server}': {error}", category "health".
// The result of the write is dropped.
void log_health_failure_blocking(const WorkLogger& logger, std::string_view server_name,
                                 std::string_view error_text);

// "Installed MCP server '{server}' via {method}", category "installation".
Status log_installation_blocking(const WorkLogger& logger, std::string_view server_name,
                                 std::string_view method);

// "Called tool '{tool}' on server '{server}'", category "tool_call".
Status log_tool_call_blocking(const WorkLogger& logger, std::string_view tool_name,
                              std::string_view server_name);

// "Routed tool '{tool}' to server '{server}'", category "routing".
Status log_routing_blocking(const WorkLogger& logger, std::string_view tool_name,
                            std::string_view server_name);

// A work-log entry a person wrote ("log: fixed the build"): one row of
// `message` in category "general" for `session_id` (the caller's current
// conversation session, if any). With DEBUG set the written row is echoed on
// standard output as "📝 [Work Log][<first 12 bytes of the session
// id>][Unknown]: <message>", or without a session "📝 [Work Log][Unknown]:
// <message>". The database's error when the insert fails.
Status log_work(const WorkLogger& logger, std::optional<std::string_view> session_id,
                std::string_view message);

// The statement of the worker's entry: five "?" for the message, the
// category, the session id, the metadata and the project id.
inline constexpr std::string_view kWorkerEntrySql =
    "INSERT INTO work_logs (message, category, source, agent_type, session_id, metadata, project_id) "
    "VALUES (?, ?, 'ld4', 'worker', ?, ?, ?)";

// The five values of an entry, bound in this order; an absent one is NULL.
struct EntryValues {
  std::string_view message;
  std::string_view category;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> metadata;
  std::optional<std::string_view> project_id;
};

// Runs `statement` (five "?", as kWorkerEntrySql) on the core database with
// `values`: the number of rows inserted, or the database's error.
Result<std::int64_t> insert_entry(db::Database& db, std::string_view statement, const EntryValues& values);

// Takes one piece of a report (whole lines, each ending in "\n").
using TextSink = std::function<Status(std::string_view text)>;

// The worker's `log` verb: one row of `message` written by the worker
// (source 'ld4', agent type 'worker', category and session left to their
// defaults), then "✅ Logged: <message>" and a line end on `sink`. The
// database's error when the insert fails, and then nothing is written.
Status log_worker_message(db::Database& db, std::string_view message, const TextSink& sink);

}  // namespace orv::work_logger
