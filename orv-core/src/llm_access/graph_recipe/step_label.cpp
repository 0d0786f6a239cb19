// Labelling recipe steps.
#include "graph_recipe/step_label.h"

#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

std::string text_member(const nlohmann::json& step, const char* key) {
  // A step that is no object still gets a label, "?·?", so labels[i] keeps belonging to steps[i].
  // An empty text is returned as it is; "?" is only for a missing or non-text member.
  if (!step.is_object()) return "?";
  const auto it = step.find(key);
  if (it == step.end() || !it->is_string()) return "?";
  return it->get<std::string>();
}

}  // namespace

std::vector<std::string> step_label(const std::vector<nlohmann::json>& steps) {
  std::vector<std::string> labels;
  labels.reserve(steps.size());
  for (const nlohmann::json& step : steps) {
    labels.push_back(text_member(step, "server") + "\xC2\xB7" + text_member(step, "tool"));
  }
  return labels;
}

}  // namespace orv::graph_recipe
