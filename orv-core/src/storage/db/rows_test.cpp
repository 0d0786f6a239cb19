// Row collection, the lane filter and the error texts.
#include "db/rows.h"

#include <gtest/gtest.h>

#include "db/error_text.h"
#include "util/json_instances.h"

namespace orv::db {
namespace {

// Checks how rows read from SQLite become vectors, how lane entries are filtered out of JSON, and
// which texts errors carry. The fixture opens a new in-memory database per test, and its prepare
// helper hands statements to the collectors under test. Two policies are set against each other:
// collect_rows gives up at the first unreadable row, while the pair and session readers skip it
// and go on. The lane and error text tests work without the fixture.
class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(":memory:", kReadWrite | kCreate);
    ASSERT_TRUE(c);
    c_ = std::move(*c);
  }
  Statement prepare(std::string_view sql) {
    auto st = c_.prepare(sql);
    EXPECT_TRUE(st) << sql;
    return std::move(*st);
  }
  Connection c_;
};

// Row reader handed to collect_rows. Columns are read left to right and the first failure is
// returned, so a NULL text is an error here and not an empty string.
Result<std::pair<std::int64_t, std::string>> id_and_text(const Statement& st) {
  auto id = read_int(st, 0);
  if (!id) return fail(id.error());
  auto text = read_text(st, 1);
  if (!text) return fail(text.error());
  return std::pair{*id, *text};
}

TEST_F(Rows, CollectRowsIsAllOrNothingAndLeavesTheStatementReset) {
  ASSERT_TRUE(c_.execute_batch("CREATE TABLE t (id INTEGER, name TEXT);"
                               "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, NULL), (4, 'd');"));
  Statement st = prepare("SELECT id, name FROM t ORDER BY id");
  // Row 3 has a NULL name, so the whole call fails although rows 1 and 2 were readable.
  auto all = collect_rows(st, id_and_text);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "Invalid column type Null at index: 1, name: name");

  // Reset: the next walk starts again from the first row.
  ASSERT_TRUE(st.step().value_or(false));
  // The failed walk stopped at row 3, so without a reset this step would deliver row 4.
  EXPECT_EQ(st.column_int(0), 1);
  ASSERT_TRUE(st.reset());

  Statement ok = prepare("SELECT id, name FROM t WHERE name IS NOT NULL ORDER BY id");
  auto rows = collect_rows(ok, id_and_text);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::pair<std::int64_t, std::string>>{{1, "a"}, {2, "b"}, {4, "d"}}));

  // No rows is a success with an empty vector. As there is no row to decode, this two-column
  // statement can also serve the session reader, whose records have five fields.
  Statement none = prepare("SELECT id, name FROM t WHERE id > 100");
  auto empty = collect_rows(none, id_and_text);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(collect_id_text_pairs(none).empty());
  EXPECT_TRUE(read_agent_session_rows(none).empty());

  // Text that is not UTF-8 is an unreadable row too.
  Statement bad = prepare("SELECT 1, CAST(x'ff' AS TEXT)");
  // The cast gives the value the type TEXT but keeps its byte, so only the encoding is left to
  // fail.
  EXPECT_FALSE(collect_rows(bad, id_and_text));
}

TEST_F(Rows, ReadableRowsOnlyDropUnreadableRows) {
  Statement pairs = prepare("SELECT 1, 'a' UNION ALL SELECT 2, NULL UNION ALL SELECT 3, 'c'");
  EXPECT_EQ(collect_id_text_pairs(pairs), (std::vector<std::pair<std::int64_t, std::string>>{{1, "a"}, {3, "c"}}));

  ASSERT_TRUE(c_.execute_batch("CREATE TABLE server_credentials (id INTEGER, server_id INTEGER, value TEXT)"));
  Statement info = prepare("PRAGMA table_info(server_credentials)");
  EXPECT_EQ(table_column_names(info), (std::vector<std::string>{"id", "server_id", "value"}));

  // k2 goes because its second column is NULL; k3 stays, as an empty third column is still
  // readable text.
  Statement sessions = prepare(
      "SELECT 'k1', 'claude', '/w', '[]', '2024-01-01' UNION ALL "
      "SELECT 'k2', NULL, '', '[]', '2024-01-02' UNION ALL "
      "SELECT 'k3', 'codex', '', '[\"a.md\"]', '2024-01-03'");
  EXPECT_EQ(read_agent_session_rows(sessions),
            (std::vector<AgentSessionRow>{{"k1", "claude", "/w", "[]", "2024-01-01"},
                                          {"k3", "codex", "", "[\"a.md\"]", "2024-01-03"}}));
}

TEST(LaneFilter, DropsOnlyObjectsOfTheNamedLane) {
  using nlohmann::json;
  json lanes = json::parse(R"([{"lane": "search", "ms": 3}, {"lane": "rerank"}, {"lane": "search"}, 7,
                               {"lane": 5}, {"other": "search"}, "search"])");
  // Only the two objects whose lane is the string "search" go. The number, the numeric lane, the
  // other key and the bare string stay in their order.
  EXPECT_EQ(drop_lane_entries(lanes, "search"),
            json::parse(R"([{"lane": "rerank"}, 7, {"lane": 5}, {"other": "search"}, "search"])"));
  // The lane name compares with its case, so nothing matches.
  EXPECT_EQ(drop_lane_entries(lanes, "Search"), lanes);
  EXPECT_EQ(drop_lane_entries(json::array(), "search"), json::array());
  EXPECT_EQ(drop_lane_entries(json::object(), "search"), json::object());
}

TEST(ErrorText, SqliteFailuresKeepExactlyTheLibrarysText) {
  auto c = Connection::open(":memory:", kReadWrite | kCreate);
  ASSERT_TRUE(c);
  auto missing = c->query_int("SELECT COUNT(*) FROM nowhere");
  ASSERT_FALSE(missing);
  Error e = sql_err(missing.error());
  EXPECT_EQ(e.chain(), "no such table: nowhere");
  EXPECT_TRUE(e.causes().empty());
  EXPECT_EQ(e.code(), 1);
  EXPECT_EQ(e.context("count servers").chain(), "count servers: no such table: nowhere");

  // This select yields no row at all, unlike COUNT(*), which would yield a 0.
  auto none = c->query_int("SELECT 1 WHERE 0");
  ASSERT_FALSE(none);
  EXPECT_EQ(sql_err(none.error()).chain(), "Query returned no rows");
  EXPECT_EQ(sql_err_msg(5).chain(), "database is locked");
  EXPECT_EQ(sql_err_msg(5).code(), 5);
}

TEST(ErrorText, ConnectorsFileTextsBeginWithThePath) {
  const std::filesystem::path file = "/brand/connectors.toml";
  // The position is printed as passed: 2 gives "#2".
  EXPECT_EQ(connectors_unnamed_server(file, 2).message(), "/brand/connectors.toml: [[server]] #2 has no name");
  EXPECT_EQ(connectors_server_not_tables(file).message(), "/brand/connectors.toml: `server` must be [[server]] tables");
  EXPECT_EQ(connectors_toml_error(file, "expected '=' at line 3").message(),
            "/brand/connectors.toml: expected '=' at line 3");
  EXPECT_EQ(connectors_io_error(file, "No such file or directory (os error 2)").message(),
            "/brand/connectors.toml: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orv::db
