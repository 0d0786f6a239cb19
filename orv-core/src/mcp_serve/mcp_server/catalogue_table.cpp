// The tool table; see catalogue_table.h. Most definitions live in the
// catalogue_*.cpp groups, the single-tool texts of their own in
// single_tool.cpp; a row names the group its definition comes from.
#include "mcp_server/catalogue_table.h"

#include <array>

#include "mcp_server/analysis_tools.h"
#include "mcp_server/catalogue.h"
#include "mcp_server/catalogue_parts.h"
#include "mcp_server/context.h"
#include "mcp_server/memory_tools.h"
#include "mcp_server/doc_tools.h"
#include "mcp_server/skills_create.h"
#include "mcp_server/skill_tools.h"
#include "mcp_server/remind_tool.h"
#include "mcp_server/schedule_tools.h"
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
    {"qc_system_analysis", kAnalysis, kAnalysis, kDev, kHidden, &tool_system_analysis, none},
    {"qc_code_analysis", kAnalysis, kAnalysis, kDev, kHidden, &tool_code_analysis, none},
    {"qc_error_debugging", kAnalysis, kAnalysis, kDev, kHidden, &tool_error_debugging, none},
    {"qc_comprehensive_analysis", kAnalysis, kAnalysis, kDev, kHidden, &tool_comprehensive_analysis,
     none},
    {"qc_server_tool", kAnalysis, kAnalysis, kNotDev, kHidden, &tool_server_tool, none},
    {"qc_intelligent_query", kAnalysis, kAnalysis, kDev, kHidden, &tool_intelligent_query, none},
    {"qc_server_status", kAnalysis, kAnalysis, kDev, kHidden, &tool_server_status, none},
    {"qc_load_skill", kAnalysis, kAnalysis, kDev, kShown, &load_skill_arm, none},
    {"qc_list_skills", kAnalysis, kAnalysis, kDev, kShown, &tool_list_skills, none},
    {"qc_memory_search", kMemory, kMemory, kDev, kShown, &tool_memory_search, none},
    {"qc_memory_context", kMemory, kMemory, kDev, kShown, &tool_memory_context, none},
    {"qc_remember", kMemory, kMemory, kNotDev, MemoryProfile::with_remember_flag, &tool_remember,
     none},
    {"qc_brief", kMemory, kMemory, kDev, kShown, &tool_brief, none},
    {"qc_doc_list", kDoc, kDoc, kDev, kHidden, &tool_doc_list, none},
    {"qc_doc_read", kDoc, kDoc, kDev, kHidden, &tool_doc_read, none},
    {"qc_entities_lookup", kEntity, kEntity, kDev, kShown, &tool_entities_lookup, none},
    {"qc_search_skills", kSearch, kSearch, kDev, kHidden, &tool_search_skills, none},
    {"qc_schedule_add", kSchedule, kOwn, kNotDev, kHidden, &tool_schedule_add, none},
    {"qc_remind", kSchedule, kOwn, kNotDev, kHidden, &tool_remind, none},
    {"qc_schedule_list", kSchedule, kOwn, kDev, kHidden, &tool_schedule_list, none},
    {"qc_schedule_cancel", kSchedule, kOwn, kNotDev, kHidden, &tool_schedule_cancel, none},
    {"qc_schedule_pause", kSchedule, kOwn, kNotDev, kHidden, &tool_schedule_pause, none},
    {"qc_schedule_resume", kSchedule, kOwn, kNotDev, kHidden, &tool_schedule_resume, none},
    {"qc_skills_create", kSchedule, nullptr, kNotDev, kHidden, &tool_skills_create, none},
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
