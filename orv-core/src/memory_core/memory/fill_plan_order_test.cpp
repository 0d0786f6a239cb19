// The fill plan's count order under a stable sort.
#include "memory/fill_plan_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orv::memory::fill_plan {
namespace {

using Texts = std::vector<std::string>;

Texts sorted(Texts texts) {
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) { return count_order(a, b); });
  return texts;
}

TEST(FillPlanCountOrder, LargestCountFirstAndTiesKeepTheirOrder) {
  EXPECT_EQ(sorted({"a:5", "b", "c:12"}), (Texts{"c:12", "a:5", "b"}));
  // No count, a blank or a non-number all count as 0, as does an explicit 0,
  // and stay in input order among themselves; a negative count comes after.
  EXPECT_EQ(sorted({"x", "n:-3", "y:", "z:abc", "w:0", "v:+2", "u:2:7"}),
            (Texts{"v:+2", "u:2:7", "x", "y:", "z:abc", "w:0", "n:-3"}));
}

TEST(FillPlanCountOrder, TheKeyIsTheSecondField) {
  struct Case {
    const char* text;
    std::int64_t key;
  };
  const Case cases[] = {
      {"", 0},        {"a", 0},       {"a:5", 5},
      {"a:5:9", 5},   {":7", 7},      {"a: 5", 0},
      {"a:9223372036854775807", 9223372036854775807},
      {"a:9223372036854775808", 0},
      {"a:-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(count_key(c.text), c.key) << c.text;
}

}  // namespace
}  // namespace orv::memory::fill_plan
