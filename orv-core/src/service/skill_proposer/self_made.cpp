// A self-made skill's entry in `skill mine`.
#include "skill_proposer/self_made.h"

#include "db/database.h"
#include "skill_proposer/naming.h"
#include "skills_registry/registry.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

namespace {

// Matching is exact and case-sensitive, so "trusted" gives "on" while "Trusted", "draft" and the
// empty word fall through to "waiting". The views returned point at string literals and stay valid
// after the call.
std::string_view state_of(std::string_view lifecycle_state) {
  if (lifecycle_state == "deprecated") return "off";
  if (lifecycle_state == "trusted") return "on";
  return "waiting";
}

}  // namespace

nlohmann::json self_made_skill_entry(db::Database& db, const skills_registry::AutonomousSkill& row) {
  auto keywords = db.skill_trigger_keywords_exact(skill_name_like_pattern(row.name), row.name);
  // Built as an explicit array so that a skill without keywords, or a failed lookup, prints [] and
  // not null.
  nlohmann::json triggers = nlohmann::json::array();
  if (keywords)
    for (auto& keyword : *keywords) triggers.push_back(std::move(keyword));
  return nlohmann::json{{"description", row.description},
                        {"label", trigger_from_name(row.name)},
                        {"name", row.name},
                        {"state", state_of(row.lifecycle_state)},
                        {"triggers", std::move(triggers)}};
}

}  // namespace orv::skill_proposer
