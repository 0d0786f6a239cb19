// The time texts of the rule report, and the verdict on a real core file.
#include "migrate_rules/migrate_rules.h"

#include <gtest/gtest.h>

#include <chrono>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::migrate_rules {
namespace {

using namespace std::chrono_literals;

// The cases sit on both sides of the unit limits: 999 ns stays, 1000 ns moves to microseconds.
// 2345678 ns shows rounding to three decimals, and 90 s shows that there is no unit above seconds.
TEST(DurationText, TheLargestUnitThatKeepsTheNumberAtOneOrAbove) {
  const struct {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0ns, "0ns"},          {999ns, "999ns"},        {1000ns, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"}, {999999ns, "999.999\u00b5s"}, {1ms, "1ms"},
      {2345678ns, "2.346ms"}, {1s, "1s"},              {90s, "90s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.elapsed), c.text) << c.elapsed.count();
}

class Verify : public orv::testing::CoreDbTest {};

TEST_F(Verify, AnEmptyTableFailsAndOneRuleIsEnough) {
  // Clears the table first, so the verdict does not depend on rows the fixture may have brought.
  orv::testing::exec(*db_, "DELETE FROM parameter_rules");
  EXPECT_FALSE(verify(*db_));
  orv::testing::exec(*db_,
                     "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, "
                     "required_fields, field_generators, patterns) VALUES ('a', 'b', 'a::b', '[]', "
                     "'{}', '[]')");
  EXPECT_TRUE(verify(*db_));
  // The one rule belongs to server "a", so this also shows that an empty result for "mcp-monitor"
  // is not an error.
  EXPECT_TRUE(performance_test(*db_));
}

}  // namespace
}  // namespace orv::migrate_rules
