// Picking a recipe's title from its steps.
#include "graph_recipe/recipe_title.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

std::optional<std::string> title_of(std::string_view steps_json) {
  const auto steps = nlohmann::json::parse(steps_json);
  return recipe_title(steps.get<std::vector<nlohmann::json>>());
}

TEST(RecipeTitle, FirstSpecificTitleOfANonInputStep) {
  struct Row {
    const char* steps;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {R"([{"type":"text_input","title":"Your topic"},{"type":"card","title":"Ready to run?"},
           {"title":"Run complete"},{"type":"card","title":"Weekly digest"},{"title":"Later"}])",
       "Weekly digest"},
      // Skipped: a title that is no text, a missing title, a step that is not an object.
      {R"([{"title":7},{"type":"card"},"Loose",{"title":null},{"title":"Found"}])", "Found"},
      // Only the exact text "text_input" marks an input step.
      {R"([{"type":"Text_Input","title":"A"}])", "A"},
      {R"([{"type":["text_input"],"title":"B"}])", "B"},
      // The generic titles are matched exactly.
      {R"([{"title":"ready to run?"}])", "ready to run?"},
      {R"([{"title":"Ready to run? "}])", "Ready to run? "},
      {R"([{"type":"text_input","title":"Q"},{"title":""},{"title":"Next"}])", ""},
      {R"([{"type":"text_input","title":"Q"},{"title":"Ready to run?"},{"title":"Run complete"}])",
       std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(title_of(r.steps), r.want) << r.steps;
}

}  // namespace
}  // namespace orv::graph_recipe
