// Parameter rules on a real core file: each row becomes one compact JSON
// text in name order with defaults for unparsable columns, a row that
// cannot be read fails every load that reaches it, servers match exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;

// Checks the rule loaders on a database file created for each test. Rows go in as raw SQL through
// add, which lets a test store column values of the wrong type or range, and come back through the
// loaders as JSON texts compared in full. Each case uses its own server name, so a load by server
// isolates one row while the full load sees them all.
class ParameterRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // The expected counts and lists assume zero rows, so anything present in a newly opened file
    // is cleared first.
    exec(*db_, "DELETE FROM parameter_rules");
  }
  // columns_sql is pasted in as SQL and must supply the last five columns in order, with its own
  // quotes. The signature is built as server::tool, for example s0::t.
  void add(std::string_view server, std::string_view tool, std::string_view columns_sql) {
    exec(*db_,
         "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, "
         "field_generators, patterns, success_count, last_used) VALUES ('" +
             std::string(server) + "', '" + std::string(tool) + "', '" + std::string(server) +
             "::" + std::string(tool) + "', " + std::string(columns_sql) + ")");
  }

  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(ParameterRules, AnEmptyTableGivesNothing) {
  EXPECT_EQ(db_->load_parameter_rules().value(), std::vector<std::string>{});
  EXPECT_EQ(db_->load_parameter_rules_for_server("gh").value(), std::vector<std::string>{});
  EXPECT_EQ(db_->count_parameter_rules().value(), 0);
}

TEST_F(ParameterRules, EachRowBecomesOneRuleTextInNameOrder) {
  // The first row shows spaces dropped and members sorted at both levels. The second has three
  // unparsable columns and a NULL date, which give the defaults. The third holds valid JSON of
  // unexpected types, kept as it is, and 4294967295, the largest count accepted.
  const struct {
    std::string columns;  // required_fields, field_generators, patterns, success_count, last_used
    std::string text;
  } cases[] = {
      {R"('["title"]', '{ "title" : {"kind":"text", "max": 3}, "body": {"kind":"echo"} }', '["open an issue"]', 3, '2026-01-02 03:04:05')",
       R"({"field_generators":{"body":{"kind":"echo"},"title":{"kind":"text","max":3}},"last_used":"2026-01-02 03:04:05","patterns":["open an issue"],"required_fields":["title"],"success_count":3,"tool_signature":"s0::t"})"},
      {R"('not json', 'nope', '{bad', 0, NULL)",
       R"({"field_generators":{},"last_used":"","patterns":[],"required_fields":[],"success_count":0,"tool_signature":"s1::t"})"},
      {R"('{"a":1}', '[1, 2]', '"one"', 4294967295, 'yesterday')",
       R"({"field_generators":[1,2],"last_used":"yesterday","patterns":"one","required_fields":{"a":1},"success_count":4294967295,"tool_signature":"s2::t"})"},
  };
  std::vector<std::string> all;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string server = "s" + std::to_string(i);
    add(server, "t", cases[i].columns);
    EXPECT_EQ(db_->load_parameter_rules_for_server(server).value(),
              std::vector<std::string>{cases[i].text});
    all.push_back(cases[i].text);
  }
  auto loaded = db_->load_parameter_rules().value();
  // The load sets no order, so both sides are sorted before they are compared.
  std::ranges::sort(loaded);
  std::ranges::sort(all);
  EXPECT_EQ(loaded, all);
  EXPECT_EQ(db_->count_parameter_rules().value(), 3);
  EXPECT_EQ(db_->load_parameter_rules_for_server("S0").value(), std::vector<std::string>{});
}

TEST_F(ParameterRules, ARowThatCannotBeReadFailsEveryLoadReachingIt) {
  add("good", "t", "'[]', '{}', '[]', 1, NULL");
  // A NULL, a fraction and a word are not integers, and the first two counts fall outside the
  // 32-bit range.
  const char* bad[] = {
      "'[]', '{}', '[]', -1, NULL",          // negative count
      "'[]', '{}', '[]', 4294967296, NULL",  // above 32 bits
      "'[]', '{}', '[]', NULL, NULL",       "'[]', '{}', '[]', 1.5, NULL",
      "'[]', '{}', '[]', 'many', NULL",
      "'[]', '{}', '[]', 1, '20260102'",  // numeric affinity stores a number
  };
  for (const char* columns : bad) {
    // Leaves one bad row at a time, so each failure belongs to the case being tested.
    exec(*db_, "DELETE FROM parameter_rules WHERE server_name = 'bad'");
    add("bad", "t", columns);
    EXPECT_FALSE(db_->load_parameter_rules()) << columns;
    EXPECT_FALSE(db_->load_parameter_rules_for_server("bad")) << columns;
    // The WHERE clause leaves the bad row out before decoding, so the other server still loads.
    EXPECT_EQ(db_->load_parameter_rules_for_server("good").value().size(), 1u) << columns;
  }
}

}  // namespace
}  // namespace orv::db
