// The replayable steps of a learned chain of turns: the recorded calls of
// each turn become one actions document in which values carried between
// turns are captured and referred to ({{CARRY_n}}), per-run values are asked
// for ({{SLOT_...}}), reading steps run at once and changing steps wait for
// a yes. Pure: no files, database, clock or network.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "skill_proposer/slot_argument.h"
#include "skill_proposer/trajectories.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

// One turn of a chain: its replayable steps in recorded order and the values
// the gateway carried into it from the turn before.
struct ReplayableTurn {
  std::vector<TrajectoryStep> steps = {};
  std::vector<CarriedValue> carried = {};
};

// The document of a chain, whether any step changes something, and one
// plain label per turn that has steps.
struct BuiltSteps {
  nlohmann::json actions;
  bool has_actions = false;
  std::vector<std::string> labels;
};

// The actions document of `chain` (oldest turn first) with `slots` asked
// for on the changing steps. Never fails. An empty carried value binds
// nothing: the step keeps its recorded text.
BuiltSteps build_steps(std::span<const ReplayableTurn> chain, std::span<const SlotArgument> slots);

// The plain label of a turn by its first step: "your email", "Slack",
// "your calendar", "the doc", ... else the server with "-" made spaces.
std::string turn_label(const TrajectoryStep& first_step);

}  // namespace orv::skill_proposer
