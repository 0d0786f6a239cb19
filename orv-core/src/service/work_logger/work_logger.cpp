/*
 * Writes entries into the `work_logs` table, through a WorkLogger that holds a database pointer or
 * directly on a Database the caller passes in. Opening tries the core file first, then an
 * in-memory database; if both fail the logger holds a null pointer, so the failure surfaces at the
 * first `log` call and not at opening. The one-line loggers format a text, pick a category and go
 * through `log`, while the worker's entries go through `insert_entry`, which takes its SQL from
 * the caller.
 */
#include "work_logger/work_logger.h"

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <utility>

#include "db/core_path.h"
#include "util/env.h"

namespace orv::work_logger {

WorkLogger::WorkLogger(db::DatabasePtr database, bool discarded)
    : database_(std::move(database)), discarded_(discarded) {}

WorkLogger WorkLogger::open(const project::Root& root) { return open(db::core_db_path(root)); }

WorkLogger WorkLogger::open(const std::filesystem::path& core_db_path) {
  if (auto opened = db::Database::open_existing(core_db_path.string())) {
    return WorkLogger(std::move(*opened));
  }
  if (env::is_set("DEBUG")) {
    // Printed before the in-memory database is tried, so the notice also appears when that fails
    // too.
    std::fputs("⚠️  Failed to open work logger DB - using in-memory (writes discarded)\n", stdout);
    std::fflush(stdout);
  }
  // The in-memory stand-in carries the full schema, so a write to it
  // succeeds like one to the file and is lost with the logger.
  auto memory = db::Database::new_(":memory:");
  if (!memory) {
    // Nothing is left to write to; every entry then fails with this error.
    return WorkLogger(nullptr, true);
  }
  return WorkLogger(std::move(*memory), true);
}

Status WorkLogger::log(std::string_view message, std::string_view category,
                       std::optional<std::string_view> agent_type,
                       std::optional<std::string_view> session_id) const {
  if (!database_) return fail("work log database is not open");
  // The lambda names its return type because its two returns, an unexpected error and an empty
  // success, would not deduce to one type.
  return database_->with([&](auto& c) -> Status {
    // The statement leaves out `source`, so the table's default fills that column.
    auto inserted = c.execute(
        "INSERT INTO work_logs (message, category, agent_type, session_id) "
        "VALUES (?1, ?2, ?3, ?4)",
        message, category, agent_type, session_id);
    if (!inserted) return std::unexpected(inserted.error());
    return {};
  });
}

void log_health_failure_blocking(const WorkLogger& logger, std::string_view server_name,
                                 std::string_view error_text) {
  (void)logger.log(fmt::format("Health check failed for server '{}': {}", server_name, error_text),
                   "health");
}

Status log_installation_blocking(const WorkLogger& logger, std::string_view server_name,
                                 std::string_view method) {
  return logger.log(fmt::format("Installed MCP server '{}' via {}", server_name, method),
                    "installation");
}

Status log_tool_call_blocking(const WorkLogger& logger, std::string_view tool_name,
                              std::string_view server_name) {
  return logger.log(fmt::format("Called tool '{}' on server '{}'", tool_name, server_name),
                    "tool_call");
}

Status log_routing_blocking(const WorkLogger& logger, std::string_view tool_name,
                            std::string_view server_name) {
  return logger.log(fmt::format("Routed tool '{}' to server '{}'", tool_name, server_name),
                    "routing");
}

Status log_work(const WorkLogger& logger, std::optional<std::string_view> session_id,
                std::string_view message) {
  // Entries are not yet split into category and metadata, nor classified by
  // agent: every one is "general" with no agent type.
  const std::optional<std::string_view> agent_type;
  // The row goes in before the echo, so an echoed line stands for a row that was written.
  if (auto written = logger.log(message, "general", agent_type, session_id); !written)
    return written;
  if (env::is_set("DEBUG")) {
    const std::string_view agent = agent_type.value_or("Unknown");
    // `substr` from 0 accepts an id shorter than 12 bytes and returns it whole: "s-1" stays "s-1",
    // while "0123456789abcdef-long-id" becomes "0123456789ab".
    const std::string line = session_id ? fmt::format("📝 [Work Log][{}][{}]: {}\n",
                                                      session_id->substr(0, 12), agent, message)
                                        : fmt::format("📝 [Work Log][{}]: {}\n", agent, message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return {};
}

Result<std::int64_t> insert_entry(db::Database& db, std::string_view statement, const EntryValues& values) {
  return db.with([&](auto& c) {
    // The session id comes third, before metadata. A statement that lists its columns in another
    // order would store values in the wrong ones.
    return c.execute(statement, values.message, values.category, values.session_id, values.metadata,
                     values.project_id);
  });
}

Status log_worker_message(db::Database& db, std::string_view message, const TextSink& sink) {
  // Category and session as the table's defaults would give them.
  auto inserted = insert_entry(db, kWorkerEntrySql, {message, "general", std::nullopt, std::nullopt, std::nullopt});
  if (!inserted) return fail(inserted.error());
  // The row is already in place here, so an error returned by the sink does not mean the entry is
  // missing.
  return sink(fmt::format("✅ Logged: {}\n", message));
}

}  // namespace orv::work_logger
