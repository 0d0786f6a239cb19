// The report builder's sort of attention-report sections.
#include "heartbeat/attention_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orv::heartbeat::attention {
namespace {

// Runs section_rank on a table of headings, then sorts with it the way a report builder would. The
// expected ranks are those of attention_rank, which it forwards to.
TEST(SectionRank, HeadingCases) {
  // Headings match byte for byte: the row with the curly apostrophe U+2019 gets 2, as do two hash
  // signs in place of three.
  const std::pair<const char*, int> cases[] = {
      {"### Needs your attention\nbody", 0},
      {"### Needs your attention\r\nbody", 0},
      {"### What you're working on", 1},
      {"### What you're working on\r", 2},
      {"### What you're working on ", 2},
      {"### WHAT YOU'RE WORKING ON\n", 2},
      {"## Needs your attention\n", 2},
      {"### What you\u2019re working on\n", 2},
      {"\n### Needs your attention", 2},
      {"", 2},
  };
  for (const auto& [section, rank] : cases) EXPECT_EQ(section_rank(section), rank) << section;
}

TEST(SectionRank, StableSortPutsTheTwoFixedSectionsFirst) {
  // The ranks are 2, 1, 2, 0, 2. The two fixed sections move to the front, and A, B and C keep
  // their order among themselves.
  std::vector<std::string> built = {"### A\n", "### What you're working on\nw", "### B\n",
                                    "### Needs your attention\nn", "### C\n"};
  std::stable_sort(built.begin(), built.end(), [](const std::string& a, const std::string& b) {
    return section_rank(a) < section_rank(b);
  });
  EXPECT_EQ(built, (std::vector<std::string>{"### Needs your attention\nn",
                                             "### What you're working on\nw", "### A\n",
                                             "### B\n", "### C\n"}));
}

}  // namespace
}  // namespace orv::heartbeat::attention
