// The tools/call dispatch; see dispatch.h.
#include "mcp_server/dispatch.h"

#include <array>

#include "mcp_server/context.h"
#include "mcp_server/workspace_command.h"
#include "mcp_server/workspace_files.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// What a tool whose handler is not in this build waits for.
enum class Needs { none, memory_store, scheduler, skills_registry, brain_loader, mcp_client };

std::string_view needs_text(Needs needs) {
  switch (needs) {
    case Needs::memory_store: return "the memory store";
    case Needs::scheduler: return "the scheduler";
    case Needs::skills_registry: return "the skills registry";
    case Needs::brain_loader: return "the brain loader";
    case Needs::mcp_client: return "the MCP client";
    case Needs::none: break;
  }
  return {};
}

using Handler = Result<json> (*)(const json& arguments, const ServerContext& context);

struct Tool {
  std::string_view name;
  Handler handler;  // null: answers that the tool is not available yet
  Needs needs;
};

Result<json> load_skill_arm(const json& arguments, const ServerContext& context) {
  return load_skill(context, arguments);
}

template <Result<json> (*F)(const json&)>
Result<json> workspace_arm(const json& arguments, const ServerContext&) {
  return F(arguments);
}

// In catalogue order.
constexpr std::array<Tool, 29> kTools = {{
    {"qc_system_analysis", nullptr, Needs::mcp_client},
    {"qc_code_analysis", nullptr, Needs::mcp_client},
    {"qc_error_debugging", nullptr, Needs::mcp_client},
    {"qc_comprehensive_analysis", nullptr, Needs::brain_loader},
    {"qc_server_tool", nullptr, Needs::mcp_client},
    {"qc_intelligent_query", nullptr, Needs::brain_loader},
    {"qc_server_status", nullptr, Needs::mcp_client},
    {"qc_load_skill", &load_skill_arm, Needs::none},
    {"qc_list_skills", nullptr, Needs::skills_registry},
    {"qc_search_skills", nullptr, Needs::skills_registry},
    {"qc_skills_create", nullptr, Needs::skills_registry},
    {"qc_schedule_add", nullptr, Needs::scheduler},
    {"qc_schedule_list", nullptr, Needs::scheduler},
    {"qc_schedule_cancel", nullptr, Needs::scheduler},
    {"qc_schedule_pause", nullptr, Needs::scheduler},
    {"qc_schedule_resume", nullptr, Needs::scheduler},
    {"qc_remind", nullptr, Needs::scheduler},
    {"qc_workspace_run_command", &workspace_arm<tool_workspace_run_command>, Needs::none},
    {"qc_workspace_read_file", &workspace_arm<tool_workspace_read_file>, Needs::none},
    {"qc_workspace_write_file", &workspace_arm<tool_workspace_write_file>, Needs::none},
    {"qc_workspace_append_file", &workspace_arm<tool_workspace_append_file>, Needs::none},
    {"qc_workspace_list_dir", &workspace_arm<tool_workspace_list_dir>, Needs::none},
    {"qc_memory_search", nullptr, Needs::memory_store},
    {"qc_memory_context", nullptr, Needs::memory_store},
    {"qc_remember", nullptr, Needs::memory_store},
    {"qc_brief", nullptr, Needs::memory_store},
    {"qc_entities_lookup", nullptr, Needs::memory_store},
    {"qc_doc_list", nullptr, Needs::memory_store},
    {"qc_doc_read", nullptr, Needs::memory_store},
}};

constexpr std::array<std::string_view, 29> tool_names() {
  std::array<std::string_view, 29> names{};
  for (std::size_t i = 0; i < kTools.size(); ++i) names[i] = kTools[i].name;
  return names;
}
constexpr std::array<std::string_view, 29> kToolNames = tool_names();

}  // namespace

std::span<const std::string_view> dispatch_tool_names() { return kToolNames; }

Result<std::optional<json>> call_tool(const json& arguments, const ServerContext& context,
                                      std::string_view name, std::string_view vault) {
  // The memory tools will restrict what they disclose to `vault`; none of
  // the tools built so far discloses memory.
  (void)vault;
  for (const auto& tool : kTools) {
    if (tool.name != name) continue;
    if (tool.handler == nullptr)
      return fail(std::string(tool.name) + " is not available in this build yet: it needs " +
                  std::string(needs_text(tool.needs)));
    // Each arm gets its own copy, so a handler may change what it was given.
    const json own = arguments.is_object() ? arguments : json::object();
    auto result = tool.handler(own, context);
    if (!result) return std::unexpected(result.error());
    return std::optional<json>(std::move(*result));
  }
  return std::optional<json>();
}

}  // namespace orv::mcp_server
