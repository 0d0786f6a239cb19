// The gateway-side bookkeeping of learned drafts: marking the trajectories a
// draft was made from (so they are not mined or offered again), and the
// chain of earlier turns a trajectory continues.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "skill_proposer/trajectories.h"
#include "util/error.h"

namespace orv::sqlite {
class Connection;
}

namespace orv::skill_proposer {

// Sets proposed_skill = `skill_name` on the rows `ids`; the number of rows
// changed (0 without a statement when `ids` is empty). Errors come under
// "mark_trajectories: UPDATE gateway_tool_trajectories.proposed_skill".
Result<std::int64_t> mark_trajectories(sqlite::Connection& gateway,
                                       std::span<const std::int64_t> ids,
                                       std::string_view skill_name);

// `trajectory` and the turns it continues, oldest first, at most five:
// predecessors are read with `select_text` + " WHERE id = ?1 AND
// learnable_reason IS NOT NULL AND proposed_skill IS NULL"; the chain ends
// at a turn without prev_trajectory_id or at one that cannot be read.
// Never fails.
std::vector<SkillTrajectory> turn_chain(sqlite::Connection& gateway, std::string_view select_text,
                                        const SkillTrajectory& trajectory);

}  // namespace orv::skill_proposer
