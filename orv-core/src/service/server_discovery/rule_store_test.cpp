// Storing a rule from its JSON text on a real core file: the signature's
// checks with their messages, and the stored form of every column.
#include "server_discovery/rule_store.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::server_discovery {
namespace {

using orv::testing::exec;

// Stores rules through store_parameter_rule in a real database and reads the table back with SQL.
// SetUp empties the table, so rows() and column() see just what the running test stored. The first
// test covers refusals with their messages; the other two compare the stored columns as text.
class RuleStore : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; the macro also stops
    // this one, before db_ is dereferenced.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_, "DELETE FROM parameter_rules");
  }
  std::int64_t rows() {
    return db_->with(
        [](db::Connection& c) { return c.query_int("SELECT COUNT(*) FROM parameter_rules").value(); });
  }
  // One column of the only row, as SQLite shows it ("<null>" for NULL).
  std::string column(const std::string& name) {
    // The cast lets a number be compared as text, and "<null>" keeps an SQL NULL apart from the
    // JSON text null, which the JSON columns can hold. The name is pasted into the statement, so
    // it must be a plain column name.
    return db_->with([&](db::Connection& c) {
      return c.query_optional_text("SELECT COALESCE(CAST(" + name +
                                   " AS TEXT), '<null>') FROM parameter_rules")
          .value()
          .value_or("<no row>");
    });
  }
};

TEST_F(RuleStore, SignaturesThatAreNotTwoPartsAreRefusedAndNothingIsWritten) {
  // An empty signature is still a string, so it gets the format message; a number or an array
  // instead of an object counts as no signature.
  const struct {
    std::string rule;
    std::string message;
  } cases[] = {
      {R"({"tool_signature":"a::b::c"})", "Invalid tool signature format: a::b::c"},
      {R"({"tool_signature":"ab"})", "Invalid tool signature format: ab"},
      {R"({"tool_signature":""})", "Invalid tool signature format: "},
      {R"({"tool_signature":"::::"})", "Invalid tool signature format: ::::"},
      {R"({"required_fields":[]})", "Missing tool_signature"},
      {R"({"tool_signature":7})", "Missing tool_signature"},
      {R"(["a::b"])", "Missing tool_signature"},
  };
  for (const auto& c : cases) {
    auto stored = store_parameter_rule(*db_, c.rule);
    ASSERT_FALSE(stored) << c.rule;
    EXPECT_EQ(stored.error().chain(), c.message) << c.rule;
  }
  // Just a fragment is compared, since the rest of the message is the JSON parser's own wording.
  auto bad = store_parameter_rule(*db_, "{not json");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos) << bad.error().message();
  // Nothing deletes rows between the cases, so one count at the end covers every refusal above.
  EXPECT_EQ(rows(), 0);
}

TEST_F(RuleStore, ColumnsTakeTheStoredForm) {
  // 2147483647 is the largest signed 32-bit value and is kept; one more gives 0. 5.0 is a
  // floating-point number to the parser, so it gives 0 too.
  const struct {
    std::string members;  // besides the signature
    std::string success_count;
    std::string last_used;
  } cases[] = {
      {R"("success_count":5,"last_used":"2026-02-03 04:05:06")", "5", "2026-02-03 04:05:06"},
      {R"("success_count":2147483647)", "2147483647", "<null>"},
      {R"("success_count":2147483648)", "0", "<null>"},
      {R"("success_count":5.0,"last_used":"")", "0", "<null>"},
      {R"("success_count":-1,"last_used":null)", "0", "<null>"},
      {R"("success_count":"5","last_used":7)", "0", "<null>"},
      {R"("success_count":0)", "0", "<null>"},
  };
  for (const auto& c : cases) {
    // Every case stores the same signature, so each one replaces the row before it and the count
    // stays 1. The second case also shows that the old last_used does not survive the replacement.
    ASSERT_TRUE(store_parameter_rule(*db_, R"({"tool_signature":"srv::tool",)" + c.members + "}"))
        << c.members;
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(column("success_count"), c.success_count) << c.members;
    EXPECT_EQ(column("last_used"), c.last_used) << c.members;
  }
  EXPECT_EQ(column("server_name"), "srv");
  EXPECT_EQ(column("tool_name"), "tool");
  // Missing keys become the JSON text null.
  EXPECT_EQ(column("required_fields"), "null");
  EXPECT_EQ(column("field_generators"), "null");
  EXPECT_EQ(column("patterns"), "null");
}

TEST_F(RuleStore, JsonMembersAreWrittenBackCompact) {
  ASSERT_TRUE(store_parameter_rule(*db_, R"( {
      "tool_signature": "files::write_file",
      "required_fields": [ "path", "content" ],
      "field_generators": { "path": { "FromQuery": "path" }, "b": {"Static": "é"} },
      "patterns": [ "write {content} to {path}" ],
      "extra": true } )"));
  EXPECT_EQ(column("server_name"), "files");
  EXPECT_EQ(column("tool_name"), "write_file");
  EXPECT_EQ(column("tool_signature"), "files::write_file");
  EXPECT_EQ(column("required_fields"), R"(["path","content"])");
  // "b" comes before "path" because the JSON library keeps object keys sorted, not in input order;
  // "é" stays as it is because the dump does not escape non-ASCII text.
  EXPECT_EQ(column("field_generators"), R"({"b":{"Static":"é"},"path":{"FromQuery":"path"}})");
  EXPECT_EQ(column("patterns"), R"(["write {content} to {path}"])");
}

}  // namespace
}  // namespace orv::server_discovery
