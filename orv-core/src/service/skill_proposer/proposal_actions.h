// The workflow document of a skill proposed from a recurring ask: reading
// steps run at once; when a step changes something it waits behind an
// approval menu, after one question per per-run value ({{SLOT_...}}).
// Pure and thread-safe.
#pragma once

#include <span>

#include "skill_proposer/slot_argument.h"
#include "skill_proposer/trajectories.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

// The document and whether it carries an approval stop.
struct ProposalActions {
  nlohmann::json document;
  bool has_actions = false;
};

// The document of `steps` in running order, `slots` becoming questions when
// a step is not read-only. Never fails.
ProposalActions build_proposal_actions(std::span<const TrajectoryStep> steps,
                                       std::span<const SlotArgument> slots);

// {"server", "tool", "args"} of one step; when its args are an object, each
// member named by a slot of the step's server and tool becomes
// "{{SLOT_...}}". Args that are not an object stay as they are.
nlohmann::json step_to_json(const TrajectoryStep& step, std::span<const SlotArgument> slots);

}  // namespace orv::skill_proposer
