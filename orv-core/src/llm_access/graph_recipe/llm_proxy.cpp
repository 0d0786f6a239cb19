// The proxy address setting and the retired model ids.
#include "graph_recipe/llm_proxy.h"

#include <array>
#include <utility>

#include "util/env.h"

namespace orv::graph_recipe {
namespace {

constexpr std::string_view kFireworks = "accounts/fireworks/models/";

// Retired id (after the Fireworks prefix) and the id that took its place.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRetired = {{
    {"kimi-k2p5", "kimi-k3p1-pro"},
    {"kimi-k2p6", "kimi-k3p1-pro"},
    {"kimi-k2p7-code", "kimi-k3p1-pro"},
    {"kimi-k2-thinking", "kimi-k3p1-pro"},
    {"deepseek-v4-pro", "kimi-k3p1-pro"},
    {"deepseek-v4-pro-0813", "kimi-k3p1-pro"},
    {"gpt-oss-120b", "deepseek-v4p1-flash"},
    {"deepseek-v4-flash", "deepseek-v4p1-flash"},
    {"deepseek-v4-flash-0731", "deepseek-v4p1-flash"},
}};

}  // namespace

std::string llm_proxy_url() {
  // No built-in proxy address: a hosted default would send the product's
  // token to a host nobody configured.
  return env::get("ORV_LLM_PROXY_URL").value_or("");
}

std::string normalize_model_id(std::string_view model) {
  if (model.starts_with(kFireworks)) {
    const std::string_view name = model.substr(kFireworks.size());
    for (const auto& [retired, successor] : kRetired) {
      if (name == retired) return std::string(kFireworks) + std::string(successor);
    }
  }
  return std::string(model);
}

}  // namespace orv::graph_recipe
