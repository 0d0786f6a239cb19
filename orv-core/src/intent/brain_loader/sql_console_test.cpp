// The SQL console on a real core file: the two reports byte for byte, and
// the statements refused before they run (so a refusal never leaves a
// change behind).
#include "brain_loader/sql_console.h"

#include <string>

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using orv::testing::exec;
using orv::testing::one;

// Built apart from the console's own rule, so a change of character or length there makes the
// report comparisons fail.
std::string rule() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "\u2501";
  return line;
}

// Starts with two rows in `t`, which is the count the refusal tests expect to find again.
class SqlConsole : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // One id is a number and the other is NULL, so the query test can show that both print as
    // "NULL".
    exec(*db_, "CREATE TABLE t (name TEXT, id INTEGER); INSERT INTO t VALUES ('alpha', 7), ('beta', NULL);");
  }
  Status run(std::string_view statement) {
    // The sink appends, so `printed_` collects the pieces of a report in order and keeps them
    // until it is cleared.
    return execute_sql(*db_, statement, [this](std::string_view text) { printed_ += text; });
  }
  std::string rows() { return one(*db_, "SELECT count(*) FROM t"); }
  std::string printed_;
};

TEST_F(SqlConsole, AQueryPrintsNumberedRowsWithOnlyTextValuesShown) {
  // Leading spaces and a lower-case `select` must still reach the query report, and the statement
  // is echoed with its spaces.
  ASSERT_TRUE(run("  select name, id from t order by name"));
  EXPECT_EQ(printed_, "\n📊 **SQL QUERY RESULTS**\n" + rule() +
                          "\nQuery:   select name, id from t order by name\n\n"
                          "1. name: alpha | id: NULL\n"
                          "2. name: beta | id: NULL\n\n");
}

TEST_F(SqlConsole, AQueryWithoutRowsEndsWithTwoEmptyLines) {
  ASSERT_TRUE(run("SELECT name FROM t WHERE 0"));
  EXPECT_EQ(printed_, "\n📊 **SQL QUERY RESULTS**\n" + rule() + "\nQuery: SELECT name FROM t WHERE 0\n\n\n");
}

TEST_F(SqlConsole, AQueryRunsOnlyItsFirstStatement) {
  ASSERT_TRUE(run("SELECT name FROM t WHERE id = 7; DELETE FROM t"));
  EXPECT_NE(printed_.find("1. name: alpha\n"), std::string::npos) << printed_;
  // Both rows are still there, so the DELETE after the semicolon did not run.
  EXPECT_EQ(rows(), "2");
}

TEST_F(SqlConsole, AChangeReportsTheRowsItChanged) {
  // No row has id 99: a change that touches nothing is a success with a count of 0.
  ASSERT_TRUE(run("UPDATE t SET name = 'gamma' WHERE id = 99"));
  EXPECT_EQ(printed_, "\n✅ **SQL EXECUTED**\n" + rule() +
                          "\nQuery: UPDATE t SET name = 'gamma' WHERE id = 99\nRows affected: 0\n\n");
  // Without this the first report would still be in the text searched below.
  printed_.clear();
  // A closing semicolon and comment are no second statement.
  ASSERT_TRUE(run("delete from t where id = 7; -- done"));
  EXPECT_NE(printed_.find("Rows affected: 1\n"), std::string::npos) << printed_;
  EXPECT_EQ(rows(), "1");
}

TEST_F(SqlConsole, RefusedStatementsPrintNothingAndChangeNothing) {
  const struct {
    const char* statement;
    const char* error;
  } cases[] = {
      {"DELETE FROM t WHERE id = 7; DELETE FROM t", "Multiple statements provided"},
      {"INSERT INTO t VALUES (?1, 1)", "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT name FROM t WHERE id = ?1", "Wrong number of parameters passed to query. Got 0, needed 1"},
      // Refused before its first step, which would already insert.
      {"INSERT INTO t VALUES ('delta', 3) RETURNING name",
       "Execute returned results: the statement returns rows; use SELECT to see rows"},
      {"DELETE FROM no_such_table", "no such table: no_such_table"},
      {"SELECT x FROM no_such_table", "no such table: no_such_table"},
  };
  // In each case the message must match exactly, nothing may be printed and the table must keep
  // its two rows. An insert that slipped through would show as 3, a delete as 1 or 0.
  for (const auto& c : cases) {
    printed_.clear();
    auto done = run(c.statement);
    // Must stop the test when the run succeeded, because the next line reads the error.
    ASSERT_FALSE(done) << c.statement;
    EXPECT_EQ(done.error().message(), c.error) << c.statement;
    EXPECT_EQ(printed_, "") << c.statement;
    EXPECT_EQ(rows(), "2") << c.statement;
  }
}

}  // namespace
}  // namespace orv::brain_loader
