// The recipe title.
#include "graph_recipe/recipe_title.h"

#include "util/json_instances.h"

namespace orv::graph_recipe {

std::optional<std::string> recipe_title(const std::vector<nlohmann::json>& steps) {
  for (const nlohmann::json& step : steps) {
    if (!step.is_object()) continue;
    // A step without a type, or whose type is no text, stays a candidate:
    // {"type":["text_input"],"title":"B"} yields "B". The is_string test has to come before
    // get_ref, which throws when the stored type differs.
    const auto type = step.find("type");
    if (type != step.end() && type->is_string() &&
        type->get_ref<const std::string&>() == "text_input")
      continue;
    const auto title = step.find("title");
    if (title == step.end() || !title->is_string()) continue;
    const auto& text = title->get_ref<const std::string&>();
    if (text == "Ready to run?" || text == "Run complete") continue;
    return text;
  }
  return std::nullopt;
}

}  // namespace orv::graph_recipe
