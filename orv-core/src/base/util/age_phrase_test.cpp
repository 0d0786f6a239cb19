// The age phrase at each of its boundaries.
#include "util/age_phrase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace orv::util {
namespace {

// Values on both sides of a limit catch an off-by-one: 59 and 60, 364 and 365, 729 and 730. 1094 /
// 365 drops its remainder and gives 2, while 1095 is exactly 3 * 365.
TEST(AgePhrase, EachBandAtItsEdges) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 days"},         {1, "1 days"},          {59, "59 days"},
      {60, "2 months"},      {89, "2 months"},       {200, "6 months"},
      {364, "12 months"},    {365, "over a year"},   {400, "over a year"},
      {729, "over a year"},  {730, "2 years"},       {1094, "2 years"},
      {1095, "3 years"},     {-5, "-5 days"},
  };
  for (const auto& [days, phrase] : cases) EXPECT_EQ(age_phrase(days), phrase) << days;
}

}  // namespace
}  // namespace orv::util
