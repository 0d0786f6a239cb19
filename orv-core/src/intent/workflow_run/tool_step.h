// One tool call of a workflow step: the arguments are complete (templates
// filled), and the call takes the one tool road (tool_call/pipeline.h):
// phone gate, schema and output paths, duplicate hold, then the project's
// warm worker for "daemon_stdio" servers (the pool only when no worker can
// be reached; a worker that took the request and failed fails the call) or
// a pooled connection. Prints nothing. Thread-safe as far as the pool and
// the database are.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::workflow {

// A call's answer (a held repeat's skip result included) and its time in
// whole milliseconds, from the duplicate hold to the end of the call.
struct StepCall {
  nlohmann::json result;
  std::uint64_t elapsed_ms = 0;
};

// The answer, or the error's own message (no chain of causes). The road
// fills output paths into its own copy of `arguments`. `project_root` names the worker
// socket and where output paths go; empty: the settled project root
// (project::resolve_project_root). `limit`, when set, is the call's own time
// limit on every transport (a group branch's `timeout_ms`); unset: the
// tool's stored limit.
std::expected<StepCall, std::string> call_step_tool(
    db::Database& db, connection_pool::ConnectionPool& pool, std::string_view server, std::string_view tool,
    nlohmann::json arguments, const std::filesystem::path& project_root = {},
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace orv::workflow
