// The fixed definitions of the catalogue, by group, for the list assembly
// and the single-tool catalogue. Each call returns a new JSON array built
// from text parsed once per process. Internal to mcp_server.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::mcp_server::catalogue_parts {

// Positions 1 to 9: the analysis, server and skill-loading tools.
nlohmann::json analysis_server_skill_tools();

// Position 17: qc_search_skills, alone in an array.
nlohmann::json search_skills_tool();

// Positions 18 to 29: schedules, reminders, skill creation, workspace.
nlohmann::json schedule_workspace_tools();

// `text` (a JSON array written in the source) parsed; a fault in the text
// is a defect of the program and ends it.
nlohmann::json parse_fixed(std::string_view text);

}  // namespace orv::mcp_server::catalogue_parts
