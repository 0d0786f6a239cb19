// The last-heading test of Markdown logs.
#include "gateway_extractor/last_heading.h"

#include <gtest/gtest.h>

namespace orv::gateway_extractor {
namespace {

TEST(LastHeadingDiffers, LooksOnlyAtTheLastSecondLevelHeading) {
  struct Case {
    const char* text;
    const char* heading;
    bool differs;
  };
  const Case cases[] = {
      {"", "## Run log", true},
      {"- a bullet\nplain text\n", "## Run log", true},
      {"## Run log\n- a\n", "## Run log", false},
      {"## Run log\n- a\n## Memories\n- b\n", "## Run log", true},
      {"## Memories\n- b\n## Run log\n- a", "## Run log", false},
      {"  ## Run log \r\n- a\n", " ## Run log ", false},  // both sides trimmed
      {"## Run log\n### Detail\n- a\n", "## Run log", false},  // "###" is no "## " heading
      {"## Run log\n##Run log too\n", "## Run log", false},
      {"## Run logs\n", "## Run log", true},
      {"\n\n## Run log", "## Run log", false},
  };
  for (const Case& c : cases) EXPECT_EQ(last_heading_differs(c.text, c.heading), c.differs) << c.text;
}

}  // namespace
}  // namespace orv::gateway_extractor
