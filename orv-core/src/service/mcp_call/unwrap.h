// The payload of an MCP tool-call result: the JSON inside its single text
// content, else its content list, else the value itself. Shared by the
// automations engine, the heartbeat's readers of tool output and the HTTP
// API. Pure and thread-safe; never fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orv::mcp_call {

// For an object whose "content" is an array of exactly one object with a
// string "text": that text parsed as JSON, else its last non-blank line
// (trimmed, "\r\n" ends taken) when it starts with "{" or "[" and parses.
// Any other object with an array "content" gives a copy of that array;
// every other value a copy of itself.
nlohmann::json unwrap_tool_result(const nlohmann::json& result);

}  // namespace orv::mcp_call
