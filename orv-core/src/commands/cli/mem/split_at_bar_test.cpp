// Splitting at the first blank-bar-blank.
#include "cli/mem/split_at_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::cli::mem {
namespace {

TEST(SplitAtBar, FirstBlankBarBlankOnly) {
  struct Row {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // Only one blank on each side belongs to the bar, so "x  |  y" keeps the others. In "a |b | c"
  // the first bar lacks a blank after it and is passed over.
  const std::vector<Row> rows = {
      {"a | b", std::pair{"a", "b"}},
      {"a | b | c", std::pair{"a", "b | c"}},
      {" | ", std::pair{"", ""}},
      {"x  |  y", std::pair{"x ", " y"}},
      {"a |b | c", std::pair{"a |b", "c"}},
      {"a|b", std::nullopt},
      {"a |b", std::nullopt},
      {"a| b", std::nullopt},
      {"a\t|\tb", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    // The views point into r.text, which lives in `rows` for the whole loop.
    const auto got = split_at_bar(r.text);
    // Asserted so that r.want is known to be set inside the branch below.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.text;
    if (got) {
      EXPECT_EQ(std::string(got->first), r.want->first) << r.text;
      EXPECT_EQ(std::string(got->second), r.want->second) << r.text;
    }
  }
}

}  // namespace
}  // namespace orv::cli::mem
