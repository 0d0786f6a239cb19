// Labels of recipe steps.
#include "graph_recipe/step_label.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

TEST(StepLabel, ServerDotToolWithQuestionMarks) {
  const std::vector<nlohmann::json> steps = {
      {{"server", "github"}, {"tool", "create_issue"}},
      {{"server", "fs"}},
      {{"server", 7}, {"tool", nullptr}},
      nlohmann::json::array({"github", "x"}),
      {{"tool", "search"}, {"server", ""}},
  };
  // The first literal is split after \xB7 because a hex escape takes in every hex digit that
  // follows, and the "c" of "create_issue" is one. "?" and "s" are not, so the others need no
  // split.
  EXPECT_EQ(step_label(steps), (std::vector<std::string>{"github\xC2\xB7" "create_issue", "fs\xC2\xB7?",
                                                         "?\xC2\xB7?", "?\xC2\xB7?", "\xC2\xB7search"}));
  EXPECT_TRUE(step_label({}).empty());
}

}  // namespace
}  // namespace orv::graph_recipe
