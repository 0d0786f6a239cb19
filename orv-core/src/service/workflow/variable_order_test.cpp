// The listing order of workflow variables under a stable sort.
#include "workflow/variable_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orv::workflow {
namespace {

using Names = std::vector<std::string>;

// Takes the names by value, so the caller's list is untouched. The stable sort matters: with
// std::sort, names of equal key could come out in any order.
Names sorted(Names names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return variable_order(a, b);
  });
  return names;
}

TEST(WorkflowVariableOrder, NumbersAscendAndNonNumbersCountAs999) {
  // Text order would put "10" before "2"; the keys put it after.
  EXPECT_EQ(sorted({"10", "2", "x", "1"}), (Names{"1", "2", "10", "x"}));
  // "x" has key 999 and so lands between 998 and 1000, not at the end.
  EXPECT_EQ(sorted({"1000", "x", "998"}), (Names{"998", "x", "1000"}));
  // Non-numbers and 999 itself tie, keeping their input order.
  EXPECT_EQ(sorted({"b", "999", "a", "+5"}), (Names{"+5", "b", "999", "a"}));
}

TEST(WorkflowVariableOrder, TheKeyIsAnUnsigned32BitNumber) {
  struct Case {
    const char* name;
    std::uint32_t key;
  };
  // 4294967295 is the largest key; one more gives 999, as do a second sign, a space or a trailing
  // letter.
  const Case cases[] = {
      {"0", 0},           {"+5", 5},          {"007", 7},
      {"4294967295", 4294967295u},            {"4294967296", 999},
      {"-1", 999},        {"++5", 999},       {"+", 999},
      {"", 999},          {" 5", 999},        {"5a", 999},
  };
  for (const auto& c : cases) EXPECT_EQ(variable_key(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace orv::workflow
