// One self-made skill as `skill mine` lists it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orv::db {
class Database;
}
namespace orv::skills_registry {
struct AutonomousSkill;
}

namespace orv::skill_proposer {

// {"description", "label", "name", "state", "triggers"} for one row of
// skills_registry::list_autonomous. The triggers are the keywords of the
// routes whose "skill_name" is exactly the row's name, highest priority
// first; a failed lookup gives none. Never fails.
nlohmann::json self_made_skill_entry(db::Database& db, const skills_registry::AutonomousSkill& row);

}  // namespace orv::skill_proposer
