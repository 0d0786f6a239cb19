// The "tools/list" answer: the 29 definitions in catalogue order, or the
// single-tool catalogue's reply when the server exposes one tool.
#include "mcp_server/catalogue.h"

#include <cstdio>
#include <cstdlib>

#include "mcp_server/catalogue_parts.h"
#include "mcp_server/context.h"
#include "mcp_server/single_tool.h"
#include "util/json_instances.h"

namespace orv::mcp_server {

namespace {

constexpr std::array<std::string_view, 29> kCatalogueNames{
    "qc_system_analysis",     "qc_code_analysis",        "qc_error_debugging",
    "qc_comprehensive_analysis", "qc_server_tool",       "qc_intelligent_query",
    "qc_server_status",       "qc_load_skill",           "qc_list_skills",
    "qc_memory_search",       "qc_memory_context",       "qc_remember",
    "qc_brief",               "qc_doc_list",             "qc_doc_read",
    "qc_entities_lookup",     "qc_search_skills",        "qc_schedule_add",
    "qc_remind",              "qc_schedule_list",        "qc_schedule_cancel",
    "qc_schedule_pause",      "qc_schedule_resume",      "qc_skills_create",
    "qc_workspace_read_file", "qc_workspace_write_file", "qc_workspace_run_command",
    "qc_workspace_list_dir",  "qc_workspace_append_file"};

void append_all(nlohmann::json& list, nlohmann::json&& more) {
  for (auto& definition : more) list.push_back(std::move(definition));
}

}  // namespace

namespace catalogue_parts {

nlohmann::json parse_fixed(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    std::fputs("internal error: a fixed tool definition of the catalogue is not valid JSON\n",
               stderr);
    std::abort();
  }
  return parsed;
}

}  // namespace catalogue_parts

std::span<const std::string_view> catalogue_tool_names() { return kCatalogueNames; }

nlohmann::json tool_definitions(std::string_view vault) {
  nlohmann::json list = catalogue_parts::analysis_server_skill_tools();
  append_all(list, memory_tool_schemas(vault));
  append_all(list, doc_tool_schemas(vault));
  append_all(list, entity_tool_schemas(vault));
  append_all(list, catalogue_parts::search_skills_tool());
  append_all(list, catalogue_parts::schedule_workspace_tools());
  return list;
}

nlohmann::json list_tools(const ServerContext& context, std::string_view vault,
                          std::optional<nlohmann::json> id) {
  if (context.tool) return single_tool_list(context, *context.tool, std::move(id));
  return tool_definitions(vault);
}

}  // namespace orv::mcp_server
