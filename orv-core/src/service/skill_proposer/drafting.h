// Drafting a skill from a multi-turn ask made twice: when the newest turn
// continues earlier turns and the same chain of asks ran at least six hours
// before, an inert draft is written under skills/autonomous/, registered,
// its trajectories marked and replay-checked.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "skill_proposer/trajectories.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::skill_proposer {

// The outcome for the per-turn offer ({"kind":"offer"|"tip"|"none", ...},
// keys in byte order), or none when the turn is not a chain made twice (the
// caller goes on with its single-turn rules). `select_text` selects the
// offer's eight columns from gateway_tool_trajectories, with no WHERE.
Result<std::optional<nlohmann::json>> draft_skill(db::Database& db, sqlite::Connection& gateway,
                                                  std::string_view select_text,
                                                  const SkillTrajectory& trajectory);

}  // namespace orv::skill_proposer
