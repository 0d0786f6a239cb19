// The brain loader's matches read as one routing decision.
#include "brain_loader/classify_matches.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orv::brain_loader {
namespace {

IntentMatch m(std::string tool, float confidence, std::string server = "srv") {
  return IntentMatch{std::move(server), std::move(tool), "kw", std::nullopt, 0, confidence};
}

// "kind:tool,tool,..."
std::string shape(const MatchClassification& c) {
  std::string out(router_v2::kind_name(c.kind));
  out += ':';
  for (std::size_t i = 0; i < c.matches.size(); ++i) out += (i ? "," : "") + c.matches[i].tool_name;
  return out;
}

TEST(ClassifyMatches, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<IntentMatch> in;
    bool prefer_top, multi;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"none", {}, true, true, "nomatch:"},
      {"skill at 0.5 wins over a stronger tool", {m("a", 1.0f), m("qc_load_skill", 0.5f)}, false, false,
       "confident:qc_load_skill"},
      {"skill below 0.5 is an ordinary match", {m("a", 0.8f), m("qc_load_skill", 0.45f)}, false, false,
       "confident:a"},
      {"multi: all strong and distinct run together", {m("a", 0.8f), m("b", 0.5f)}, false, true,
       "confident:a,b"},
      {"multi: one weak member stops the fan", {m("a", 0.8f), m("b", 0.75f), m("c", 0.4f)}, false, true,
       "ambiguous:a,b"},
      {"multi: a repeated pair stops the fan", {m("a", 0.8f), m("a", 0.8f)}, true, true, "confident:a"},
      {"multi: a repeated pair without prefer_top", {m("a", 0.8f), m("a", 0.8f)}, false, true,
       "ambiguous:a,a"},
      {"top below 0.3", {m("a", 0.29f)}, true, true, "nomatch:"},
      {"NaN top", {m("a", nan)}, true, true, "nomatch:"},
      {"top at 0.3", {m("a", 0.3f)}, false, false, "confident:a"},
      {"a step over 0.1 ends the run", {m("a", 0.8f), m("b", 0.5f)}, false, false, "confident:a"},
      {"a close run is ambiguous", {m("a", 0.8f), m("b", 0.75f), m("c", 0.72f), m("d", 0.5f)}, false, false,
       "ambiguous:a,b,c"},
      {"prefer_top takes the first of a close run", {m("a", 0.8f), m("b", 0.75f)}, true, false,
       "confident:a"},
      {"weak members at the run's end are cut", {m("a", 0.35f), m("b", 0.28f), m("c", 0.25f)}, false, false,
       "confident:a"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(classify_matches(c.in, c.prefer_top, c.multi)), c.expected) << c.name;
}

TEST(ClassifyMatches, AmongSkillsTheBestThenTheLaterWins) {
  auto best = classify_matches({m("qc_load_skill", 0.6f, "one"), m("qc_load_skill", 0.9f, "two"),
                                m("qc_load_skill", 0.9f, "three")},
                               false, false);
  ASSERT_EQ(best.matches.size(), 1u);
  EXPECT_EQ(best.matches[0].server_name, "three");
}

}  // namespace
}  // namespace orv::brain_loader
