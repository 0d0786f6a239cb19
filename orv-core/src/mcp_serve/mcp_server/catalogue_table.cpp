// The tool table; see catalogue_table.h. Most definitions live in the
// catalogue_*.cpp groups, the single-tool texts of their own in
// single_tool.cpp; a row names the group its definition comes from.
#include "mcp_server/catalogue_table.h"

#include <array>

#include "mcp_server/catalogue.h"
#include "mcp_server/catalogue_parts.h"
#include "mcp_server/context.h"
#include "mcp_server/workspace_command.h"
#include "mcp_server/workspace_files.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// A group that does not depend on the vault.
template <json (*F)()>
json fixed(std::string_view) {
  return F();
}

constexpr DefinitionGroup kAnalysis = &fixed<catalogue_parts::analysis_server_skill_tools>;
constexpr DefinitionGroup kSearch = &fixed<catalogue_parts::search_skills_tool>;
constexpr DefinitionGroup kSchedule = &fixed<catalogue_parts::schedule_workspace_tools>;
constexpr DefinitionGroup kOwn = &fixed<catalogue_parts::single_tool_texts>;
constexpr DefinitionGroup kMemory = &memory_tool_schemas;
constexpr DefinitionGroup kDoc = &doc_tool_schemas;
constexpr DefinitionGroup kEntity = &entity_tool_schemas;

Result<json> load_skill_arm(const json& arguments, const ServerContext& context) {
  return load_skill(context, arguments);
}

template <Result<json> (*F)(const json&)>
Result<json> workspace_arm(const json& arguments, const ServerContext&) {
  return F(arguments);
}

using enum ToolNeeds;
constexpr bool kDev = true;
constexpr bool kNotDev = false;
constexpr MemoryProfile kHidden = MemoryProfile::hidden;
constexpr MemoryProfile kShown = MemoryProfile::shown;

// name, full-list definition, single-tool definition, Dev, Memory, handler, needs.
constexpr ToolRow kTable[] = {
    {"qc_system_analysis", kAnalysis, kAnalysis, kDev, kHidden, nullptr, mcp_client},
    {"qc_code_analysis", kAnalysis, kAnalysis, kDev, kHidden, nullptr, mcp_client},
    {"qc_error_debugging", kAnalysis, kAnalysis, kDev, kHidden, nullptr, mcp_client},
    {"qc_comprehensive_analysis", kAnalysis, kAnalysis, kDev, kHidden, nullptr, brain_loader},
    {"qc_server_tool", kAnalysis, kAnalysis, kDev, kHidden, nullptr, mcp_client},
    {"qc_intelligent_query", kAnalysis, kAnalysis, kDev, kHidden, nullptr, brain_loader},
    {"qc_server_status", kAnalysis, kAnalysis, kDev, kHidden, nullptr, mcp_client},
    {"qc_load_skill", kAnalysis, kAnalysis, kDev, kShown, &load_skill_arm, none},
    {"qc_list_skills", kAnalysis, kAnalysis, kDev, kShown, nullptr, skills_registry},
    {"qc_memory_search", kMemory, kMemory, kDev, kShown, nullptr, memory_store},
    {"qc_memory_context", kMemory, kMemory, kDev, kShown, nullptr, memory_store},
    {"qc_remember", kMemory, kMemory, kNotDev, MemoryProfile::with_remember_flag, nullptr,
     memory_store},
    {"qc_brief", kMemory, kMemory, kDev, kShown, nullptr, memory_store},
    {"qc_doc_list", kDoc, kDoc, kDev, kHidden, nullptr, memory_store},
    {"qc_doc_read", kDoc, kDoc, kDev, kHidden, nullptr, memory_store},
    {"qc_entities_lookup", kEntity, kEntity, kDev, kShown, nullptr, memory_store},
    {"qc_search_skills", kSearch, kSearch, kDev, kHidden, nullptr, skills_registry},
    {"qc_schedule_add", kSchedule, kOwn, kNotDev, kHidden, nullptr, scheduler},
    {"qc_remind", kSchedule, kOwn, kNotDev, kHidden, nullptr, scheduler},
    {"qc_schedule_list", kSchedule, kOwn, kDev, kHidden, nullptr, scheduler},
    {"qc_schedule_cancel", kSchedule, kOwn, kNotDev, kHidden, nullptr, scheduler},
    {"qc_schedule_pause", kSchedule, kOwn, kNotDev, kHidden, nullptr, scheduler},
    {"qc_schedule_resume", kSchedule, kOwn, kNotDev, kHidden, nullptr, scheduler},
    {"qc_skills_create", kSchedule, nullptr, kNotDev, kHidden, nullptr, skills_registry},
    {"qc_workspace_read_file", kSchedule, kOwn, kDev, kHidden,
     &workspace_arm<tool_workspace_read_file>, none},
    {"qc_workspace_write_file", kSchedule, kOwn, kNotDev, kHidden,
     &workspace_arm<tool_workspace_write_file>, none},
    {"qc_workspace_run_command", kSchedule, kOwn, kNotDev, kHidden,
     &workspace_arm<tool_workspace_run_command>, none},
    {"qc_workspace_list_dir", kSchedule, kOwn, kDev, kHidden,
     &workspace_arm<tool_workspace_list_dir>, none},
    {"qc_workspace_append_file", kSchedule, kOwn, kNotDev, kHidden,
     &workspace_arm<tool_workspace_append_file>, none},
};

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kTable)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

}  // namespace

std::span<const ToolRow> tool_table() { return kTable; }

const ToolRow* find_tool(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name == name) return &row;
  return nullptr;
}

std::span<const std::string_view> catalogue_tool_names() { return kNames; }

}  // namespace orv::mcp_server
