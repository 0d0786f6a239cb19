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

// Runs the built-in tool `tool_name` with the arguments read from
// `arguments_text` (absent, or text that is not JSON, reads as an empty
// object). `qc_remind` lacking a non-blank "text" or "at", and
// `qc_schedule_add` lacking a non-empty string "query", take their
// arguments from `query` (the person's sentence) when it parses as a
// reminder or a schedule. `json_mode` is accepted and not read.
//
// Returns the tool's result and the arguments the tool actually ran with;
// "Unknown built-in tool: <name>" for a name outside the eleven built-in
// ones; a tool's own failure as the error.
// The arguments `tool_name` runs with: the object read from
// `arguments_text`, or the one read from `query` where the rules above take
// the sentence's.
nlohmann::json builtin_arguments(std::string_view tool_name,
                                 const std::optional<std::string>& arguments_text,
                                 std::string_view query);

Result<std::pair<nlohmann::json, nlohmann::json>> execute_tool(
    std::shared_ptr<db::Database> db, std::string_view tool_name,
    const std::optional<std::string>& arguments_text, std::string_view query, bool json_mode);

}  // namespace orv::mcp_server
