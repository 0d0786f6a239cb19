// orv's own qc_ tools run inside the calling process, for the brain loader
// when a routed tool's server is orv itself ("orv-core"). The call gets a
// server state of its own, so nothing is shared with a running MCP server.
//
// Thread-safe: each call builds and drops its own state.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_server {

// The arguments `tool_name` runs with: the JSON value read from
// `arguments_text` (absent, or text that is not one JSON value, reads as an
// empty object; a value that is not an object is kept, and the tools find
// none of their keys in it). `qc_remind` lacking a non-blank "text" or
// "at", and `qc_schedule_add` lacking a non-empty string "query", take the
// whole of their arguments from `query` (the person's sentence) when it
// parses as a reminder or a schedule.
nlohmann::json builtin_arguments(std::string_view tool_name,
                                 const std::optional<std::string>& arguments_text,
                                 std::string_view query);

// Runs the built-in tool `tool_name` with those arguments on a context of
// its own over `db` and `memory_db` (either may be shared with the caller;
// null `memory_db`: none). `json_mode` is accepted and not read.
//
// Returns the tool's result exactly as its handler made it (no "context"
// member) and the arguments the tool actually ran with; "Unknown built-in
// tool: <name>" for a name outside the eleven built-in ones; a tool's own
// failure as the error.
Result<std::pair<nlohmann::json, nlohmann::json>> execute_tool(
    std::shared_ptr<db::Database> db, std::string_view tool_name,
    const std::optional<std::string>& arguments_text, std::string_view query, bool json_mode,
    std::shared_ptr<db::Database> memory_db = nullptr);

}  // namespace orv::mcp_server
