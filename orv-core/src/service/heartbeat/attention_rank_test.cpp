// Ordering the heartbeat report's sections by their headings.
#include "heartbeat/attention_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orv::heartbeat {
namespace {

// Runs attention_rank directly on a table of literal headings, then uses it as the key of a stable
// sort. The table pins the exact match: a trailing blank, another case or a leading line feed each
// push a heading to rank 2.
TEST(AttentionRank, RanksByTheExactFirstLine) {
  const std::pair<const char*, int> cases[] = {
      {"### Needs your attention\n- reply to Ada", 0},
      {"### Needs your attention", 0},
      {"### Needs your attention\r\n- x", 0},
      {"### What you're working on\n- the parser", 1},
      {"### Needs your attention \n- x", 2},  // a trailing blank
      {"### needs your attention\n", 2},
      {"\n### Needs your attention", 2},
      {"### Needs your attention\r", 2},  // a lone "\r" is no line end
      {"### Other\n", 2},
      {"", 2},
  };
  // The section is streamed into the failure message, so a failing row names itself.
  for (const auto& [section, rank] : cases) EXPECT_EQ(attention_rank(section), rank) << section;
}

TEST(AttentionRank, StableSortKeepsEqualRanksInOrder) {
  std::vector<std::string> sections = {"### Later A", "### What you're working on\nw",
                                       "### Later B", "### Needs your attention\nn"};
  // The ranks going in are 2, 1, 2, 0. A stable sort is needed because the two "Later" sections
  // share rank 2, and std::sort would be free to swap them.
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
    return attention_rank(a) < attention_rank(b);
  });
  EXPECT_EQ(sections, (std::vector<std::string>{"### Needs your attention\nn",
                                                "### What you're working on\nw", "### Later A",
                                                "### Later B"}));
}

}  // namespace
}  // namespace orv::heartbeat
