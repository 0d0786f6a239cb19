// The keyword test of `qc_search_skills`: which loaded skills a keyword
// finds. Pure and thread-safe.
#pragma once

#include <string_view>

namespace orv::skills_executor {
struct SkillMetadata;
}

namespace orv::mcp_server {

// Whether `keyword` (already lower-cased by the caller, used as given)
// occurs in the skill's name or, failing that, its description, each
// lower-cased by the Unicode tables. An empty keyword matches every skill.
bool skill_matches_keyword(std::string_view keyword, const skills_executor::SkillMetadata& skill);

}  // namespace orv::mcp_server
