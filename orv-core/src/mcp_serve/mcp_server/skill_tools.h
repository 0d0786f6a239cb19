// The skill lookup tools: qc_load_skill (one skill's rendered text, with a
// banner when some of its tools cannot be used now), qc_list_skills (every
// known skill) and qc_search_skills (skills by keyword and by meaning).
//
// Every access to the context's skills executor happens under its slot's
// lock, so concurrent calls on one context scan and index one at a time;
// rendering, the catalogue check and the semantic search run after the lock
// is let go. Callers from outside the process (MCP clients) load files only
// from the skills folders and get skills rendered without inline commands;
// in-process callers (ServerContext::in_process) get the full rendering.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// "skill_name" (wins) or "file_path", each a JSON string; the text result of
// the skill's rendering, preceded by the unavailable-tools banner when
// needed.
Result<nlohmann::json> tool_load_skill(const nlohmann::json& arguments,
                                       const ServerContext& context);

// No arguments; the text result of the skills' summaries as a JSON array
// pretty-printed with two spaces.
Result<nlohmann::json> tool_list_skills(const nlohmann::json& arguments,
                                        const ServerContext& context);

// "keyword" (a JSON string, required); the text result of
// {"keyword_matches": [...], "semantic_matches": [...]}, or "No skills found
// matching '{keyword}'" when both are empty.
Result<nlohmann::json> tool_search_skills(const nlohmann::json& arguments,
                                          const ServerContext& context);

// The text placed before a skill's rendering when `problems` (one text per
// required tool that cannot be used) is not empty; empty otherwise.
std::string unavailable_tools_banner(std::span<const std::string> problems);

}  // namespace orv::mcp_server
