// The catalogue of a stdio server started with `--tool NAME`: every
// "tools/list" answers the definition of that one tool, or the error
// "Unknown tool: NAME" (-32601) when no row of the tool table offers that
// name to it (qc_skills_create's row does not). Several definitions carry texts of
// their own, shorter than the full list's. Thread-safe; no state.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::mcp_server {

struct ServerContext;

// The whole JSON-RPC reply for `tool` (exact match, byte for byte) with
// the vault of `context`. "id" is `id` unchanged, or null without one.
nlohmann::json single_tool_list(const ServerContext& context, std::string_view tool,
                                std::optional<nlohmann::json> id);

// The same reply for a vault given directly.
nlohmann::json single_tool_reply(std::string_view vault, std::string_view tool,
                                 std::optional<nlohmann::json> id);

}  // namespace orv::mcp_server
