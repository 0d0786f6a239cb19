// Small routines the qc_ tool handlers share: the memory-write guard of the
// server pass-through, finding memory.db, the "daemon not running" error,
// the scheduled task a call names, and the "path not found" error of the
// workspace tools.
//
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_server {

struct ServerContext;

// True for a memory-writing tool of a server whose name says recall/memory.
bool is_memory_write_tool(std::string_view server_name, std::string_view tool_name);

// memory.db beside the core database, under ORV_PROJECT_PATH, or in the
// working folder: the first non-empty regular file, else the first empty one.
Result<std::string> memory_db_path(const ServerContext& context);
Result<std::string> memory_db_path(db::Database* core);

// An error that mentions the daemon becomes the plain "memory is
// unavailable" error; any other passes unchanged.
Error memory_unavailable_error(Error error);

// The blocking part of a memory or document tool, run on the caller's
// thread: `task`'s value, its error explained as memory_unavailable_error
// does, or `cancelled` when the task ended by an exception.
template <class Task>
auto run_memory_task(std::string_view cancelled, Task&& task) -> decltype(task()) {
  try {
    auto value = task();
    if (!value) return std::unexpected(memory_unavailable_error(std::move(value).error()));
    return value;
  } catch (...) {
    return fail(std::string(cancelled));
  }
}

// The scheduled task a pause, resume or cancel call names.
struct ScheduleTarget {
  std::string name;
  std::string schedule;
  std::int64_t id = 0;
  bool enabled = false;
  friend bool operator==(const ScheduleTarget&, const ScheduleTarget&) = default;
};

// The task by "id" (integer or decimal string) or else exact "name"; an
// answer text for the person when it cannot be found.
std::variant<ScheduleTarget, std::string> resolve_schedule_target(const ServerContext& context,
                                                                  const nlohmann::json& arguments);
std::variant<ScheduleTarget, std::string> resolve_schedule_target(db::Database& core,
                                                                  const nlohmann::json& arguments);

// A canonicalisation's outcome, or "path not found: {rel}" over its error.
Result<std::filesystem::path> path_not_found_error(
    std::variant<std::filesystem::path, std::error_code> resolution, std::string_view relative_path);

}  // namespace orv::mcp_server
