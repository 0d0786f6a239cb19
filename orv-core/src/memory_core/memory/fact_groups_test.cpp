// Value tokens of fact texts.
#include "memory/fact_groups.h"

#include <gtest/gtest.h>

namespace orv::memory::fact_groups {
namespace {

using Tokens = std::set<std::string>;

TEST(ValueTokens, Cases) {
  // In "ab12 and 12-ab" the first match starts at the digit and gives "12", while "12-ab" is
  // dropped as an identifier. "5 hours" gives only "5", because a space ends the match.
  // "15/3/2024" has no month 15 and so keeps its spelling.
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"", {}},
      {"# 2024 plan\n  # $5 budget", {}},
      {"5 hours", {"5"}},
      {"3.5%.", {"3.5%"}},
      {"12:30,", {"12:30"}},
      {"v2.1.0", {"2.1.0"}},
      {"3af9c2d1", {}},
      {"ab12 and 12-ab", {"12"}},
      {"1a2", {"1a2"}},
      {"2024-01-05 and 1234", {"1234", "2024-01-05"}},
      {"3/15/2024", {"2024-03-15"}},
      {"due 2/31/2024.", {"2024-02-31"}},
      {"15/3/2024", {"15/3/2024"}},
      {"3/15/24 and 0/1/2024 and 1/15/2024/1", {"0/1/2024", "1/15/2024/1", "3/15/24"}},
      {"10secs, 3weeks, 12months, 2yr", {"10s", "12mo", "2yr", "3wk"}},
      {"$20/month vs $20/mo vs 20/years", {"$20/mo", "20/yr"}},
      {"5hours 1hour 2/hours 9seconds 4sec 3week 1year",
       {"1hr", "1yr", "2/hr", "3wk", "4s", "5hr", "9s"}},
      {"€1,200 and €1,200.", {"€1,200"}},
      {"£5 and $ 7 and €", {"7", "£5"}},
      {"5KB and 5Kb", {"5kb"}},
      {"same 42, again 42", {"42"}},
      {"line one 7\r\n# 8 skipped\r\n  9x_y-z", {"7", "9x_y"}},
      {"x12.5%off", {"12.5%off"}},
  };
  // The input is printed in brackets so that spaces and line breaks at its ends can be seen on
  // failure.
  for (const auto& [text, tokens] : cases)
    EXPECT_EQ(value_tokens(text), tokens) << "[" << text << "]";
}

}  // namespace
}  // namespace orv::memory::fact_groups

namespace orv::memory::fact_groups {
namespace {

TEST(PositionOf, ExactIdsOnly) {
  // The map holds only a view of this string, so it needs a named variable that outlives the map.
  const std::string a = "chunk-a";
  const std::unordered_map<std::string_view, std::size_t> positions{{a, 4}, {"chunk-b", 0}};
  EXPECT_EQ(position_of(positions, "chunk-a"), 4u);
  // Position 0 is a real result and must not be confused with an absent id.
  EXPECT_EQ(position_of(positions, "chunk-b"), 0u);
  EXPECT_EQ(position_of(positions, "Chunk-a"), std::nullopt);
  EXPECT_EQ(position_of(positions, "chunk-a "), std::nullopt);
  EXPECT_EQ(position_of({}, "chunk-a"), std::nullopt);
}

}  // namespace
}  // namespace orv::memory::fact_groups
