// The slug, the label and the route pattern of self-made skill names.
#include "skill_proposer/naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::skill_proposer {
namespace {

struct Case {
  std::string in, want;
};

TEST(Naming, SlugKeepsTheFirstFourAsciiWords) {
  const std::vector<Case> cases = {
      {"Check my Gmail inbox & reply now", "check-my-gmail-inbox"},
      {"----", ""},
      {"", ""},
      {"\u00e9\u00e8 \u4e2d", ""},
      {"  Send  2 files ", "send-2-files"},
      {"caf\u00e9 au lait", "caf-au-lait"},  // a non-ASCII letter splits like any other
      {"a_b.c/d e", "a-b-c-d"},
      {"ONE two 3 four FIVE", "one-two-3-four"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("'" + tc.in + "'");
    EXPECT_EQ(slugify(tc.in), tc.want);
  }
}

TEST(Naming, LabelDropsTheAutoPrefixAndTheLastPart) {
  const std::vector<Case> cases = {
      {"auto-check-inbox-3fa2c1", "check inbox"},
      {"my-skill", "my"},
      {"notes", "notes"},
      {"auto-", ""},       // longer than four bytes: the prefix goes
      {"auto", "auto"},
      {"auto-notes", "notes"},
      {"Auto-check-x", "Auto check"},  // the prefix is matched exactly
      {"a--b-c", "a  b"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("'" + tc.in + "'");
    EXPECT_EQ(trigger_from_name(tc.in), tc.want);
  }
}

TEST(Naming, LikePatternEscapesQuotes) {
  EXPECT_EQ(skill_name_like_pattern("daily-rundown"), R"(%"skill_name":%"daily-rundown"%)");
  EXPECT_EQ(skill_name_like_pattern(R"(say "hi")"), R"(%"skill_name":%"say \"hi\""%)");
}

}  // namespace
}  // namespace orv::skill_proposer
