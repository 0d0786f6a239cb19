// The table of orv's own qc_ tools: one row per tool, in catalogue order.
// The full "tools/list", the single-tool catalogue, the tools/call dispatch
// and the tool profiles all read it, so a tool is added, dropped or moved by
// its row alone. The table is fixed at build time; reading it is
// thread-safe.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// What a tool whose handler is not in this build waits for.
enum class ToolNeeds { none, memory_store, scheduler, skills_registry, brain_loader, mcp_client };

// How the Memory profile treats a tool.
enum class MemoryProfile { hidden, shown, with_remember_flag };

// A routine building a JSON array of definitions for `vault`; a row's
// definition is the element carrying its name.
using DefinitionGroup = nlohmann::json (*)(std::string_view vault);

using ToolHandler = Result<nlohmann::json> (*)(const nlohmann::json& arguments,
                                               const ServerContext& context);

struct ToolRow {
  std::string_view name;
  DefinitionGroup definition;  // the full list's
  DefinitionGroup single;      // the single-tool catalogue's; null: not offered there
  bool dev;                    // shown under the Dev profile
  MemoryProfile memory;
  ToolHandler handler;  // null: answers that the tool is not available yet
  ToolNeeds needs;
};

// Every row, in catalogue order.
std::span<const ToolRow> tool_table();

// The row named exactly `name`, or null.
const ToolRow* find_tool(std::string_view name);

// The names of the rows, in catalogue order.
std::span<const std::string_view> catalogue_tool_names();

}  // namespace orv::mcp_server
