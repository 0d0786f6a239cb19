// The address of the product's LLM proxy and the model alias table that
// replaces retired model ids by their successors. Pure apart from reading
// the environment; thread-safe while nothing changes it.
#pragma once

#include <string>
#include <string_view>

namespace orv::graph_recipe {

// ORV_LLM_PROXY_URL when set (even to the empty text), else the built-in
// address, which is empty: there is no proxy until one is configured.
std::string llm_proxy_url();

// `model` with a retired Fireworks id replaced by its successor; any other
// id (the empty one too) unchanged.
std::string normalize_model_id(std::string_view model);

}  // namespace orv::graph_recipe
