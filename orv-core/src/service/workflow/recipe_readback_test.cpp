// Compiled recipes are actions files the workflow loader reads back: every
// stopping point, option and step the compiler writes survives the reader.
#include <gtest/gtest.h>

#include "graph_recipe/compile.h"
#include "graph_recipe/recipe_text.h"
#include "workflow/workflow.h"

namespace orv::workflow {
namespace {

using nlohmann::json;

// Each recipe text is parsed, compiled, written out as JSON text and read back with
// read_actions_file; the result is then compared with the compiled JSON.
TEST(RecipeReadback, CompiledExamplesLoadAsActionsFiles) {
  // The number of titles is also the expected number of stopping points. The fourth recipe asks
  // two questions first and so has three points, ending in "Ready to run?"; the last has one for
  // each of its two "ask me" lines.
  const struct {
    const char* recipe;
    std::vector<std::string> titles;
  } cases[] = {
      {"together:\n  a: summarise the inbox\n  b: mail.search {\"q\":\"invoice\"}\n"
       "then:\n  c: draft a reply from {a}\ncheck:\n  - every claim names its source\n",
       {"Run complete"}},
      {"together:\n  look: mail.search {}\n  send: mail.send_email {\"to\":\"a@b.example\"}\n"
       "then:\n  report: tell me how {look} went\n",
       {"Run mail\xC2\xB7search, mail\xC2\xB7send_email, ?\xC2\xB7??"}},
      {"together:\n  note: file it without asking\n  send: mail.send_email {}\n", {"Run complete"}},
      {"ask first:\n  TASK: what should I plan?\n  WHEN: by when?\n"
       "together:\n  plan: plan {{TASK}} by {{WHEN}}\n  send: mail.send_email {}\n",
       {"what should I plan?", "by when?", "Ready to run?"}},
      {"together:\n  send: mail.send_email {}\nask me:\n  - ship it?\n  - sure?\n"
       "repeat until: the tests pass\n  at most 2 laps\n  r: fs.read {}\n",
       {"ship it?", "sure?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipe);
    Result<graph_recipe::Recipe> recipe = graph_recipe::parse_recipe_text(c.recipe);
    ASSERT_TRUE(recipe) << recipe.error().message();
    Result<graph_recipe::CompiledRecipe> compiled = graph_recipe::compile_recipe(*recipe);
    ASSERT_TRUE(compiled) << compiled.error().message();
    const json& actions = compiled->actions;

    // The reader gets serialized text and not the json value, so writing and parsing are both
    // covered.
    Result<std::vector<StoppingPoint>> points = read_actions_file(actions.dump(2));
    ASSERT_TRUE(points) << points.error().message();
    // Must stop the test on a mismatch, because the loop below indexes c.titles by the same
    // position.
    ASSERT_EQ(points->size(), c.titles.size());
    for (std::size_t i = 0; i < points->size(); ++i) {
      const StoppingPoint& point = (*points)[i];
      const json& written = actions["stopping_points"][i];
      // Ids count from 1 in document order, so the point at index 0 has id 1.
      EXPECT_EQ(point.id, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(point.title, c.titles[i]);
      ASSERT_EQ(point.options.size(), written["options"].size());
      for (const auto& [key, option] : point.options) {
        // The key was read from this same document, so it exists here. That matters because
        // operator[] on a const json may not be used with a missing key.
        const json& source = written["options"][key];
        EXPECT_EQ(option.label, source["label"]);
        EXPECT_TRUE(option.vars.empty());
        EXPECT_FALSE(option.go_to);
        // Equal sizes make the index s valid on both sides of the comparison below, which also
        // shows that the steps kept their order.
        ASSERT_EQ(option.steps.size(), source["steps"].size());
        for (std::size_t s = 0; s < option.steps.size(); ++s)
          EXPECT_EQ(option.steps[s]["id"], source["steps"][s]["id"]);
      }
    }
  }
}

}  // namespace
}  // namespace orv::workflow
