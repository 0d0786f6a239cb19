// Whether a new turn repeats an earlier one: both are real asks, both made
// the same set of tool calls (the turn's tool signature) and their ask texts
// are similar.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skill_proposer/trajectories.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

// The steps that can stand for the ask's shape, in order: those whose
// arguments hold no literal id and no "_raw" member, and of those only the
// first per "server.tool".
std::vector<TrajectoryStep> plain_steps(std::span<const TrajectoryStep> steps);
// Whether an object member named exactly "_raw" occurs anywhere in the value.
bool has_raw_key(const nlohmann::json& v);
// The "server.tool" keys of the turn's ok steps on MCP servers (not "", "cli",
// "shell" or "gateway") that plain_steps keeps, sorted in byte order, each
// once.
std::vector<std::string> tool_signature(std::span<const TrajectoryStep> steps);
// The first earlier turn, in the given order, that is a real ask, has the
// tool signature `signature` and whose ask is similar to `ask` at 0.65 or
// more (the similarity is asked last).
std::optional<SkillTrajectory> find_matching_turn(std::span<const SkillTrajectory> earlier,
                                                  std::span<const std::string> signature,
                                                  std::string_view ask);
// The same rule for the per-turn offer's candidates and this turn's
// distinct tool calls (which are its tool signature).
std::optional<SkillTrajectory> find_earlier_matching_ask(
    std::span<const SkillTrajectory> candidates, std::span<const std::string> distinct_calls,
    std::string_view ask);

}  // namespace orv::skill_proposer
