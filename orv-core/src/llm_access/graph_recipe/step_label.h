// Short labels of graph recipe steps ("server·tool") for plans and notes.
// Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace orv::graph_recipe {

// One label per step: its "server" text, "·" (U+00B7) and its "tool" text,
// with "?" standing for a member that is missing or not text.
std::vector<std::string> step_label(const std::vector<nlohmann::json>& steps);

}  // namespace orv::graph_recipe
