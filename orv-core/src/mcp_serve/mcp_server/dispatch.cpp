// The tools/call dispatch; see dispatch.h.
#include "mcp_server/dispatch.h"

#include <string>

#include "mcp_server/call_context.h"
#include "mcp_server/catalogue_table.h"
#include "mcp_server/context.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// Gives the words that end the "not available" error. The switch has no default, so a compiler
// that checks enum switches can point out a new enumerator; `none` falls through to an empty text.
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
                                      std::string_view name, const Caller& caller) {
  const ToolRow* tool = find_tool(name);
  // An unknown name is a success holding nothing, not an error, so the transport can tell it from
  // a tool that failed.
  if (tool == nullptr) return std::optional<json>();
  if (tool->handler == nullptr)
    return fail(std::string(tool->name) + " is not available in this build yet: it needs " +
                std::string(needs_text(tool->needs)));
  // Each handler gets its own copy, so it may change what it was given.
  const json own = arguments.is_object() ? arguments : json::object();
  // The handlers disclose memory of the caller's vault only.
  ServerContext scoped = context;
  // Only the copy is changed, so threads sharing `context` don't see each other's caller. The copy
  // still shares the databases and the skills slot through their pointers, so skill look-ups keep
  // using one lock.
  scoped.vault = caller.vault;
  scoped.vault_held = caller.vault_held;
  scoped.profile = caller.profile;
  auto result = tool->handler(own, scoped);
  if (!result) return std::unexpected(result.error());
  // The handler's success is settled by now. A result that is not an object has no place for a
  // "context" member and goes out as it is.
  if (!scoped.in_process && result->is_object()) {
    const auto query = own.find("query");
    const std::string_view text =
        query != own.end() && query->is_string() ? std::string_view(query->get_ref<const std::string&>())
                                                 : std::string_view();
    // `text` is a view into `own`, which must outlive this call. When no context can be built, the
    // result is returned without one instead of failing the call.
    if (auto added = call_context(scoped, text)) attach_context(*result, std::move(*added));
  }
  return std::optional<json>(std::move(*result));
}

Result<std::optional<json>> call_tool(const json& arguments, const ServerContext& context,
                                      std::string_view name, std::string_view vault) {
  // Hold and profile come from the context, so a caller passing only a vault name keeps the limits
  // already set there.
  return call_tool(arguments, context, name,
                   Caller{.vault = std::string(vault), .vault_held = context.vault_held, .profile = context.profile});
}

}  // namespace orv::mcp_server
