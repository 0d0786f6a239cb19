// The catalogue of orv's own qc_ tools: what the MCP server answers to
// "tools/list". Every definition is an object with "description",
// "inputSchema" and "name"; the full list holds 29 of them in a fixed order,
// the same for every client, profile and setting (the tool profile narrows
// it afterwards). Only the five memory-reading descriptions name the vault.
//
// Every routine builds new values and keeps nothing between calls; all are
// thread-safe.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::mcp_server {

struct ServerContext;

// The names of the full list, in catalogue order (29).
std::span<const std::string_view> catalogue_tool_names();

// The 29 definitions of the full list for `vault`, as a JSON array in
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

// The three groups whose definitions depend on the vault, each with the
// list of the names its routine returns, in the same order.
inline constexpr std::array<std::string_view, 4> MEMORY_TOOL_NAMES{
    "qc_memory_search", "qc_memory_context", "qc_remember", "qc_brief"};
inline constexpr std::array<std::string_view, 2> DOC_TOOL_NAMES{"qc_doc_list", "qc_doc_read"};
inline constexpr std::array<std::string_view, 1> ENTITY_TOOL_NAMES{"qc_entities_lookup"};

// Each returns a JSON array of complete definitions for `vault`: four, two
// and one.
nlohmann::json memory_tool_schemas(std::string_view vault);
nlohmann::json doc_tool_schemas(std::string_view vault);
nlohmann::json entity_tool_schemas(std::string_view vault);

}  // namespace orv::mcp_server
