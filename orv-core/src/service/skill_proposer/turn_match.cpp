// Turn tool signature and earlier-ask matching; see turn_match.h.
#include "skill_proposer/turn_match.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "skill_proposer/real_ask.h"
#include "skill_proposer/similarity.h"
#include "skill_proposer/step_filters.h"

namespace orv::skill_proposer {

namespace {

// Decides whether an ask was made before by reducing each turn to the set of tools it called and
// comparing that set before the wording. Steps pass through tool_signature, which drops failed and
// built-in calls and hands the rest to plain_steps; the search then compares the sorted result
// with the caller's signature. The "server.tool" key built here serves both for dropping repeats
// and for the signature, so the two agree on what counts as the same call.
std::string tool_key(const TrajectoryStep& step) {
  return fmt::format("{}.{}", step.server, step.tool);
}

}  // namespace

bool has_raw_key(const nlohmann::json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() == "_raw" || has_raw_key(it.value())) return true;
    return false;
  }
  if (v.is_array()) return std::ranges::any_of(v, [](const nlohmann::json& e) { return has_raw_key(e); });
  return false;
}

std::vector<TrajectoryStep> plain_steps(std::span<const TrajectoryStep> steps) {
  std::vector<TrajectoryStep> kept;
  std::set<std::string> keys;
  for (const TrajectoryStep& step : steps) {
    // Tested before the key is recorded, so a rejected step does not use up its tool: a later call
    // of the same tool with plain arguments is still kept.
    if (args_have_literal_id(step.args) || has_raw_key(step.args)) continue;
    if (!keys.insert(tool_key(step)).second) continue;
    kept.push_back(step);
  }
  return kept;
}

std::vector<std::string> tool_signature(std::span<const TrajectoryStep> steps) {
  std::vector<TrajectoryStep> calls;
  // Failed calls go before plain_steps runs; otherwise a failed first call would claim the key and
  // a later successful one would be dropped as a repeat.
  for (const TrajectoryStep& step : steps)
    if (step.ok && !is_builtin_server(step.server)) calls.push_back(step);
  std::set<std::string> keys;  // sorted in byte order, each once
  for (const TrajectoryStep& step : plain_steps(calls)) keys.insert(tool_key(step));
  return {keys.begin(), keys.end()};
}

std::optional<SkillTrajectory> find_matching_turn(std::span<const SkillTrajectory> earlier,
                                                  std::span<const std::string> signature,
                                                  std::string_view ask) {
  for (const SkillTrajectory& turn : earlier) {
    if (!is_real_ask(turn.conversation_id, turn.prompt_excerpt)) continue;
    // Compared element by element, so `signature` must be sorted and free of repeats. Two empty
    // signatures are equal.
    if (!std::ranges::equal(tool_signature(turn.steps), signature)) continue;
    // A score that is not a number fails the comparison too.
    if (similarity(turn.prompt_excerpt, ask) >= kSameAsk) return turn;
  }
  return std::nullopt;
}

std::optional<SkillTrajectory> find_earlier_matching_ask(
    std::span<const SkillTrajectory> candidates, std::span<const std::string> distinct_calls,
    std::string_view ask) {
  return find_matching_turn(candidates, distinct_calls, ask);
}

}  // namespace orv::skill_proposer
