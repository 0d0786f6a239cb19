// The two read-only renderings of a compiled recipe graph: `recipe show`
// turns an actions object back into recipe text, as far as the language can
// say it, and the plan of `recipe compile --plan` tells people what a freshly
// compiled recipe will do. Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::graph_recipe {

struct Recipe;

// The recipe text of an actions object: the steps of option "1" of the first
// "Ready to run?" stopping point when it has a steps array there, otherwise
// `initial_steps`. Fails with "actions has no initial_steps — nothing to show
// as a recipe" when neither is an array.
Result<std::string> actions_to_recipe(const nlohmann::json& actions);

// The plan of a compiled recipe: its blocks, the compiler notes (in order)
// and, last, the warning naming the steps that change something outside orv.
// Never fails; missing keys give empty texts or leave sections out.
std::string describe_actions(const Recipe& recipe, const std::vector<std::string>& notes,
                             const nlohmann::json& actions);

// One step in recipe syntax: "id: prompt", "id: server.tool {args}" or
// "id: server.tool" ("step" for a missing id; arguments that are not a
// non-empty object are left out).
std::string render_step_line(const nlohmann::json& step);

// One step in plan syntax: "id  prompt" or "id  server·tool", with "  ⚠"
// after a side-effecting one.
std::string describe_step(const nlohmann::json& step);

// What the plan gets after it for tools the argument check could not see:
// "\n  not checked — no schema in the local tool catalog: a, b\n"; the empty
// text when there are none.
std::string unverified_tools_line(const std::vector<std::string>& tool_names);

}  // namespace orv::graph_recipe
