// The title a recipe is shown under, taken from the steps of its actions
// file. Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orv::graph_recipe {

// The "title" of the first step that is not a text input (its "type" is not
// the text "text_input") and whose title is a text other than the generic
// "Ready to run?" and "Run complete". An empty title counts. Nothing when no
// step qualifies.
std::optional<std::string> recipe_title(const std::vector<nlohmann::json>& steps);

}  // namespace orv::graph_recipe
