// Questions asked of the compiled steps of a graph recipe (JSON objects as
// the compiler writes them): which steps change something outside, which
// groups hold them, which ids exist, which steps verify, run in a group or
// depend on others, and their labels. Each is a pure function of its input
// that reads, never changes, and keeps the input's order unless it returns
// a set (ascending byte order, each text once). Thread-safe.
//
// Elsewhere in this module: read_only_step_ids and waives_approval
// (side_effects.h), verifier_rules (recipe_rules.h).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

namespace orv::graph_recipe {

using Steps = std::vector<nlohmann::json>;

// The "id" texts of the steps whose "tool" is a side-effecting text.
std::set<std::string> side_effecting_step_ids(const Steps& steps);

// The "parallel_group" texts of the steps whose "tool" is a side-effecting
// text.
std::set<std::string> side_effecting_groups(const Steps& steps);

// The "id" texts of the steps.
std::set<std::string> step_ids(const Steps& steps);

// Copies of the steps, in order, except those whose "id" is a text in `ids`
// (a step without a text "id" stays).
Steps drop_steps_by_id(const Steps& steps, const std::set<std::string>& ids);

// The steps whose "kind" is exactly "verifier".
std::vector<const nlohmann::json*> verifier_steps(const Steps& steps);

// The steps that have a "parallel_group" member (of any value, null too).
std::vector<const nlohmann::json*> grouped_steps(const Steps& steps);

// The steps that have a "depends_on" member and whose "kind" is not exactly
// "verifier".
std::vector<const nlohmann::json*> dependent_steps(const Steps& steps);

// For each step whose "side_effecting" is true: its "server" text, "·"
// (U+00B7) and its "tool" text, a member that is missing or not text giving
// the empty text. Duplicates kept.
std::vector<std::string> side_effect_labels(const Steps& steps);

}  // namespace orv::graph_recipe
