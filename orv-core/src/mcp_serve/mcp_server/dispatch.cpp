// The tools/call dispatch; see dispatch.h.
#include "mcp_server/dispatch.h"

#include <string>

#include "mcp_server/catalogue_table.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

std::string_view needs_text(ToolNeeds needs) {
  switch (needs) {
    case ToolNeeds::memory_store: return "the memory store";
    case ToolNeeds::scheduler: return "the scheduler";
    case ToolNeeds::skills_registry: return "the skills registry";
    case ToolNeeds::brain_loader: return "the brain loader";
    case ToolNeeds::mcp_client: return "the MCP client";
    case ToolNeeds::none: break;
  }
  return {};
}

}  // namespace

Result<std::optional<json>> call_tool(const json& arguments, const ServerContext& context,
                                      std::string_view name, std::string_view vault) {
  // The memory tools will restrict what they disclose to `vault`; none of
  // the tools built so far discloses memory.
  (void)vault;
  const ToolRow* tool = find_tool(name);
  if (tool == nullptr) return std::optional<json>();
  if (tool->handler == nullptr)
    return fail(std::string(tool->name) + " is not available in this build yet: it needs " +
                std::string(needs_text(tool->needs)));
  // Each handler gets its own copy, so it may change what it was given.
  const json own = arguments.is_object() ? arguments : json::object();
  auto result = tool->handler(own, context);
  if (!result) return std::unexpected(result.error());
  return std::optional<json>(std::move(*result));
}

}  // namespace orv::mcp_server
