// Queries over compiled recipe steps.
#include "graph_recipe/graph_steps.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

using nlohmann::json;
using Set = std::set<std::string>;

// The parsed array lives until the loop ends, and push_back copies each element, so the result
// does not depend on it.
Steps steps_of(std::string_view array) {
  Steps out;
  for (const json& step : json::parse(array)) out.push_back(step);
  return out;
}

// A missing id becomes "-". value() throws when the id is there but is not text, so the inputs
// must not have such ids.
std::vector<std::string> ids_of(const std::vector<const json*>& steps) {
  std::vector<std::string> out;
  for (const json* step : steps) out.push_back(step->value("id", std::string("-")));
  return out;
}

// The repeated a1 appears once, and B1 sorts before a1 because capitals come first in byte order.
// The step without an id still gives its group "other", while B1 has a null group and gives none.
// "send message", with a space, does not count as side-effecting.
TEST(GraphSteps, SideEffectingIdsAndGroups) {
  const Steps steps = steps_of(R"([
    {"id":"a1","tool":"send_email","parallel_group":"fan"},
    {"id":"a1","tool":"send_email","parallel_group":"fan"},
    {"id":"B1","tool":"createIssue","parallel_group":null},
    {"id":"r","tool":"search","parallel_group":"quiet"},
    {"tool":"delete_file","parallel_group":"other"},
    {"id":"s","tool":"send message","parallel_group":"spaced"},
    {"id":7,"tool":{"name":"send"}},
    "send"
  ])");
  EXPECT_EQ(side_effecting_step_ids(steps), (Set{"B1", "a1"}));
  EXPECT_EQ(side_effecting_groups(steps), (Set{"fan", "other"}));
  EXPECT_EQ(step_ids(steps), (Set{"B1", "a1", "r", "s"}));
  EXPECT_TRUE(side_effecting_step_ids({}).empty());
}

// Both steps with the id "a" go, not just the first. The numeric id 2 and the step without an id
// cannot match and stay.
TEST(GraphSteps, DropStepsById) {
  const Steps steps = steps_of(R"([{"id":"a"},{"id":"b"},{"x":1},{"id":2},{"id":"a","n":2}])");
  EXPECT_EQ(drop_steps_by_id(steps, {"a"}), steps_of(R"([{"id":"b"},{"x":1},{"id":2}])"));
  EXPECT_EQ(drop_steps_by_id(steps, {}), steps);
}

// Matching the kind is case-sensitive: "Verifier" is no verifier, so V lands among the dependent
// steps instead. A null member still counts as present, which is why n is grouped and d is
// dependent.
TEST(GraphSteps, VerifierGroupedAndDependentSteps) {
  const Steps steps = steps_of(R"([
    {"id":"v","kind":"verifier","depends_on":["j"]},
    {"id":"V","kind":"Verifier","depends_on":["j"]},
    {"id":"g","parallel_group":"fan"},
    {"id":"n","parallel_group":null},
    {"id":"d","depends_on":null},
    {"id":"k","kind":7,"depends_on":[]},
    {"id":"plain"}
  ])");
  EXPECT_EQ(ids_of(verifier_steps(steps)), (std::vector<std::string>{"v"}));
  EXPECT_EQ(ids_of(grouped_steps(steps)), (std::vector<std::string>{"g", "n"}));
  EXPECT_EQ(ids_of(dependent_steps(steps)), (std::vector<std::string>{"V", "d", "k"}));
  // The lists point into the input.
  EXPECT_EQ(verifier_steps(steps).front(), &steps[0]);
}

// The last row has a number as server and no tool, so only the dot remains. The rows whose flag is
// false or the text "true" give no label.
TEST(GraphSteps, SideEffectLabels) {
  const Steps steps = steps_of(R"([
    {"server":"mail","tool":"send_email","side_effecting":true},
    {"tool":"post","side_effecting":true},
    {"server":"mail","tool":"send_email","side_effecting":true},
    {"server":"x","tool":"y","side_effecting":"true"},
    {"server":"x","tool":"y","side_effecting":false},
    {"server":1,"side_effecting":true}
  ])");
  EXPECT_EQ(side_effect_labels(steps),
            (std::vector<std::string>{"mail\xC2\xB7send_email", "\xC2\xB7post",
                                      "mail\xC2\xB7send_email", "\xC2\xB7"}));
}

}  // namespace
}  // namespace orv::graph_recipe
