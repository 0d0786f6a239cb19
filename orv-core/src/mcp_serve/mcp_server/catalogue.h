// The catalogue of orv's own qc_ tools: what the MCP server answers to
// "tools/list". Every definition is an object with "description",
// "inputSchema" and "name"; the full list holds one per row of the tool
// table (catalogue_table.h), in its order, the same for every client,
// profile and setting (the tool profile narrows it afterwards). Only the five memory-reading descriptions name the vault.
//
// Every routine builds new values and keeps nothing between calls; all are
// thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp_server/catalogue_table.h"

namespace orv::mcp_server {

struct ServerContext;

// The definitions of the full list for `vault`, as a JSON array in
// catalogue order.
nlohmann::json tool_definitions(std::string_view vault);

// The "tools/list" step of the request handler. With a single-tool name in
// `context.tool` the answer is the whole JSON-RPC reply of the single-tool
// catalogue (an object, success or error, to send as it stands; `id` goes
// into it); otherwise it is the tools list (an array), which the handler
// wraps as {"result":{"tools":…}}. Reads nothing but `context.tool`,
// `context.vault` and `vault`; never fails.
nlohmann::json list_tools(const ServerContext& context, std::string_view vault,
                          std::optional<nlohmann::json> id);

// The three groups whose definitions depend on the vault. Each returns a JSON array of complete definitions for `vault`: four, two
// and one.
nlohmann::json memory_tool_schemas(std::string_view vault);
nlohmann::json doc_tool_schemas(std::string_view vault);
nlohmann::json entity_tool_schemas(std::string_view vault);

}  // namespace orv::mcp_server
