// Intent mappings and parameter rules written on a real core file: one row
// per unique key, the last write wins, the other columns back at their
// defaults.
#include "db/routing_records.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using orv::testing::exec;

// Checks on a real core file what replacing a row does to intent mappings and parameter rules. The
// tests write through the public functions, change columns those functions don't set with plain
// SQL, write again, and then read single values back to see which ones survived.
class RoutingRecords : public orv::testing::CoreDbTest {
 protected:
  std::int64_t count(const std::string& sql) {
    return db_->with([&](Connection& c) { return c.query_int(sql).value(); });
  }
  std::optional<std::string> text(const std::string& sql) {
    return db_->with([&](Connection& c) { return c.query_optional_text(sql).value(); });
  }
};

TEST_F(RoutingRecords, AKeywordBelongsToTheLastServerWrittenAndLosesItsParameters) {
  // Queries further down have no WHERE clause, so the table may hold only this test's rows.
  exec(*db_, "DELETE FROM intent_mappings");
  ASSERT_TRUE(add_intent_mapping(*db_, "weather", "a", "forecast", 5));
  // add_intent_mapping does not write this column, so it is filled by hand. An upsert of the named
  // columns would keep the value; a replaced row must lose it.
  exec(*db_, "UPDATE intent_mappings SET tool_parameters = '{\"city\":\"x\"}' WHERE keyword = 'weather'");
  ASSERT_TRUE(add_intent_mapping(*db_, "weather", "b", "forecast2", 7));

  EXPECT_EQ(count("SELECT COUNT(*) FROM intent_mappings WHERE keyword = 'weather'"), 1);
  EXPECT_EQ(text("SELECT server_name || '/' || tool_name FROM intent_mappings"), "b/forecast2");
  EXPECT_EQ(count("SELECT tool_parameters IS NULL FROM intent_mappings"), 1);
  EXPECT_EQ(count("SELECT priority FROM intent_mappings"), 7);
}

TEST_F(RoutingRecords, ANegativePriorityIsStoredAsAnInteger) {
  ASSERT_TRUE(add_intent_mapping(*db_, "cold", "a", "t", -3));
  // The priority is bound as the text "-3"; typeof shows that the column converted it and did not
  // keep a string.
  EXPECT_EQ(text("SELECT typeof(priority) FROM intent_mappings WHERE keyword = 'cold'"), "integer");
  EXPECT_EQ(count("SELECT priority FROM intent_mappings WHERE keyword = 'cold'"), -3);
}

TEST_F(RoutingRecords, AServersIntentMappingsAreListedByToolThenKeyword) {
  exec(*db_, "DELETE FROM intent_mappings");
  ASSERT_TRUE(add_intent_mapping(*db_, "zeta", "s", "t1", 1));
  ASSERT_TRUE(add_intent_mapping(*db_, "alpha", "s", "t2", 1));
  ASSERT_TRUE(add_intent_mapping(*db_, "beta", "s", "t1", 1));
  ASSERT_TRUE(add_intent_mapping(*db_, "other", "x", "t3", 1));
  auto rows = list_server_intent_mappings(*db_, "s");
  ASSERT_TRUE(rows) << rows.error().chain();
  // Insertion began with zeta and alpha is first by keyword, yet both t1 rows come before the t2
  // row, so the tool name sorts first. Server x's row is left out.
  EXPECT_EQ(*rows, (std::vector<ServerIntentRow>{{"beta", "t1"}, {"zeta", "t1"}, {"alpha", "t2"}}));
  EXPECT_EQ(list_server_intent_mappings(*db_, "none").value(), std::vector<ServerIntentRow>{});
}

TEST_F(RoutingRecords, ARuleWrittenAgainReplacesTheRowOfEitherKey) {
  exec(*db_, "DELETE FROM parameter_rules");
  // Filled in field order: server "a", tool "b", signature "a::b", then the three JSON texts, the
  // count 4 and the last use.
  ParameterRuleRow rule{"a", "b", "a::b", "[\"x\"]", "{}", "[]", 4, "2026-01-01 00:00:00"};
  ASSERT_TRUE(insert_parameter_rule(*db_, rule));
  // Dated back so that a renewed created_at is seen even when both writes fall in the same second.
  exec(*db_, "UPDATE parameter_rules SET created_at = '2000-01-01 00:00:00'");
  const std::int64_t first_id = count("SELECT id FROM parameter_rules");

  rule.success_count = 9;
  // An absent value must end up as NULL and not leave the earlier date in place.
  rule.last_used.reset();
  ASSERT_TRUE(insert_parameter_rule(*db_, rule));
  EXPECT_EQ(count("SELECT COUNT(*) FROM parameter_rules"), 1);
  // Replacing deletes the old row and inserts a new one, so the id changes; an id remembered from
  // before no longer finds the rule.
  EXPECT_GT(count("SELECT id FROM parameter_rules"), first_id);
  EXPECT_EQ(count("SELECT success_count FROM parameter_rules"), 9);
  EXPECT_EQ(count("SELECT last_used IS NULL FROM parameter_rules"), 1);
  EXPECT_EQ(count("SELECT created_at > '2000-01-01 00:00:00' FROM parameter_rules"), 1);

  // The same server and tool under another signature text clash on the pair.
  rule.tool_signature = "a::b ";
  // The trailing space makes the signature differ from "a::b", so only the pair of server "a" and
  // tool "b" can clash, and that alone must remove the old row.
  ASSERT_TRUE(insert_parameter_rule(*db_, rule));
  EXPECT_EQ(count("SELECT COUNT(*) FROM parameter_rules"), 1);
  // The space is still there: the new row won and its signature was stored untrimmed.
  EXPECT_EQ(text("SELECT tool_signature FROM parameter_rules"), "a::b ");
}

}  // namespace
}  // namespace orv::db
