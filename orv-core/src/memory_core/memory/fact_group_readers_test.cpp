/*
 * Runs the row readers over literal SELECTs, so each test spells out the rows it feeds in, bad
 * ones included. The fixture's helper turns SQL into a statement, and a reader then steps it to
 * the end. Together the tests pin down the difference between a row that cannot be converted,
 * which is left out, and a step that fails, which fails the read. The position helpers are tested
 * without a database.
 */
#include "memory/fact_group_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "sqlite/sqlite.h"
#include "support/memory_db.h"

namespace orv::memory::fact_groups {
namespace {

class FactGroupReadersTest : public orv::testing::MemoryConnTest {
 protected:
  // A statement that cannot be prepared is recorded as a test failure and replaced by an empty
  // one, so the helper never dereferences an error.
  db::Statement prepared(std::string_view sql) {
    auto st = conn_.prepare(sql);
    EXPECT_TRUE(st) << st.error().chain();
    return st ? std::move(*st) : db::Statement();
  }
};

TEST_F(FactGroupReadersTest, TextColumnSkipsRowsThatAreNotText) {
  // Column 1 holds a text, a NULL, an integer and a text. The integer 7 is not turned into "7": it
  // is skipped like the NULL, and reading goes on to "b".
  auto st = prepared("SELECT 'x', 'a' UNION ALL SELECT 'y', NULL UNION ALL SELECT 'z', 7 UNION ALL SELECT 'w', 'b'");
  auto got = read_text_column(st, 1);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, (std::vector<std::string>{"a", "b"}));

  auto pragma = prepared("PRAGMA table_info(memory_fact_groups)");
  auto names = read_text_column(pragma, 1);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"chunk_id", "group_id", "is_canonical", "superseded_by", "reason",
                                              "created_at"}));
}

TEST_F(FactGroupReadersTest, TextSetOfColumnZero) {
  auto st = prepared("SELECT 'a' UNION ALL SELECT 'b' UNION ALL SELECT 'a' UNION ALL SELECT NULL");
  auto got = read_text_set(st);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::unordered_set<std::string>{"a", "b"}));
}

TEST_F(FactGroupReadersTest, AStatementThatFailsWhileSteppingIsAnError) {
  // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() raises an overflow
  // error when the row is computed, not when the statement is prepared. Here "a" may already have
  // been read, and the result must still be an error.
  auto st = prepared("SELECT 'a' UNION ALL SELECT abs(-9223372036854775807 - 1)");
  EXPECT_FALSE(read_text_column(st, 0));
  auto again = prepared("SELECT abs(-9223372036854775807 - 1)");
  EXPECT_FALSE(read_text_set(again));
}

TEST(PositionsTest, IdsMappedInOrderAndMissingDropped) {
  const std::vector<std::string> loaded = {"a", "b", "c", "d"};
  std::unordered_map<std::string_view, std::size_t> positions;
  // The keys are views into `loaded`, which therefore has to stay alive and unchanged while the
  // map is used.
  for (std::size_t i = 0; i < loaded.size(); ++i) positions[loaded[i]] = i;
  EXPECT_EQ(positions_of({"c", "gone", "a"}, positions), (std::vector<std::size_t>{2, 0}));
  // "b" is not live, "zz" is live but has no position, and "q" is live but no member, so only "a"
  // and "d" remain.
  EXPECT_EQ(live_positions({"a", "b", "d", "zz"}, {"a", "d", "zz", "q"}, positions), (std::vector<std::size_t>{0, 3}));
}

TEST_F(FactGroupReadersTest, DuplicateSupersessionRowsSkipNulls) {
  auto st = prepared(
      "SELECT 'l1', 'loser text', 'w1', 'winner text' UNION ALL SELECT 'l2', NULL, 'w2', 'x' "
      "UNION ALL SELECT 'l3', 'a', 'w3', 'b'");
  auto got = read_duplicate_supersessions(st);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (DuplicateSupersessionRow{"l1", "loser text", "w1", "winner text"}));
  EXPECT_EQ((*got)[1].loser_id, "l3");
}

TEST_F(FactGroupReadersTest, HiddenFactRowsKeepNullsAsAbsent) {
  // h2 is kept with three empty optionals. The third row goes because its id is NULL, and h3
  // because its reason is an integer, which even the optional reader refuses.
  auto st = prepared(
      "SELECT 'h1', 'correction', 'w', '2024-01-01 00:00:00' UNION ALL SELECT 'h2', NULL, NULL, NULL "
      "UNION ALL SELECT NULL, 'x', 'y', 'z' UNION ALL SELECT 'h3', 5, NULL, NULL");
  auto got = read_hidden_facts(st);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (HiddenFactRow{"h1", "correction", "w", "2024-01-01 00:00:00"}));
  EXPECT_EQ((*got)[1], (HiddenFactRow{"h2", std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace orv::memory::fact_groups
