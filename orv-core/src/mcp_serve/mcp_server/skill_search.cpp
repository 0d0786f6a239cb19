// The skill keyword test; see skill_search.h.
#include "mcp_server/skill_search.h"

#include <string>

#include "skills_executor/skill_file.h"
#include "util/text.h"

namespace orv::mcp_server {

bool skill_matches_keyword(std::string_view keyword, const skills_executor::SkillMetadata& skill) {
  if (util::to_lower(skill.name).find(keyword) != std::string::npos) return true;
  return util::to_lower(skill.description).find(keyword) != std::string::npos;
}

}  // namespace orv::mcp_server
