// Reading the self-test regressions file: a JSON array of records whose keys
// are all required.
#include "mem_health/regression.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::mem_health {
namespace {

using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::read_both;

TEST(RegressionRecord, ReadsAndFails) {
  const auto list = read_both<std::vector<Regression>>(
      R"([{"id":"r1","expect":["tea"],"query":"drink?","added":"2026-01-01","recovered":false},
          ["r2",[],"q","2026-01-02",true]])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].recovered);
  expect_outcomes<Regression>({
      fails(R"({"id":"r","expect":[],"query":"q","added":"a"})", "missing field `recovered`",
            R"({"id":"r","expect":[],"query":"q","added":"a"})"),
      fails(R"({"id":"r","expect":[],"query":"q","added":"a","recovered":"no"})",
            "invalid type: string \"no\", expected a boolean", R"("no")"),
      fails(R"(["r",[],"q","a"])", "invalid length 4, expected struct Regression with 5 elements",
            R"(["r",[],"q","a"])"),
  });
  expect_outcomes<std::vector<Regression>>({
      fails(R"({"id":"r"})", "invalid type: map, expected a sequence", ""),
  });
  records::testing::expect_round_trip(Regression{"r", {"a"}, "q", "2026-01-01 00:00:00", true});
}

}  // namespace
}  // namespace orv::mem_health
