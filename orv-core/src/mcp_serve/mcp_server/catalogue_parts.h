// The fixed definitions of the catalogue, by group, for the list assembly
// and the single-tool catalogue. Each call returns a new JSON array built
// from text parsed once per process. Internal to mcp_server.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp_server/catalogue_table.h"

namespace orv::mcp_server::catalogue_parts {

// The analysis, server and skill-loading tools.
nlohmann::json analysis_server_skill_tools();

// qc_search_skills, alone in an array.
nlohmann::json search_skills_tool();

// Schedules, reminders, skill creation, workspace.
nlohmann::json schedule_workspace_tools();

// The schedule, reminder and workspace definitions the single-tool
// catalogue offers in place of the full list's (shorter texts).
nlohmann::json single_tool_texts();

// The definition named `name` among those `group` builds for `vault`; a
// group without it is a defect of the program and ends it.
nlohmann::json definition_in(DefinitionGroup group, std::string_view vault,
                             std::string_view name);

// `text` (a JSON array written in the source) parsed; a fault in the text
// is a defect of the program and ends it.
nlohmann::json parse_fixed(std::string_view text);

}  // namespace orv::mcp_server::catalogue_parts
