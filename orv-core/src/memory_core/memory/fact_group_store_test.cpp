/*
 * Tests how reasons map to classes and what a recording leaves in memory_chunks and
 * memory_fact_groups. The fixture adds bare chunks, and its readers turn a column or a whole group
 * row into one string, so a test compares state before and after without handling query results.
 * Failures partway are forced with triggers that refuse one chosen write, which shows what the
 * savepoint undoes, both alone and inside a caller's transaction. One test builds its own database
 * file with an older table layout to show the missing columns being added.
 */
#include "memory/fact_group_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/temp_dir.h"

namespace orv::memory::fact_groups {
namespace {

TEST(SupersessionClassTest, ReasonsMapToTheirClass) {
  struct Case {
    const char* reason;
    const char* cls;
  };
  // Besides the exact reasons, the cases hold near misses in letter case, trailing space and the
  // missing colon, which must all end as "replaced".
  const Case cases[] = {
      {"near_dup", "duplicate"},
      {"exact duplicate", "duplicate"},
      {"reconcile: duplicate", "duplicate"},
      {"reconcile: value update", "replaced"},
      {"conflict judge: superseded by newer", "replaced"},
      {"reconcile: retracted", "wrong"},
      {"correction", "wrong"},
      {"resolution:17", "wrong"},
      {"resolution:", "wrong"},
      {"resolution", "replaced"},
      {"Near_dup", "replaced"},
      {"Correction", "replaced"},
      {"exact duplicate ", "replaced"},
      {"", "replaced"},
      {"anything else", "replaced"},
  };
  for (const Case& c : cases) EXPECT_EQ(class_text(supersession_class(c.reason)), c.cls) << '"' << c.reason << '"';
}

class FactGroupStoreTest : public orv::testing::MemoryConnTest {
 protected:
  // The id doubles as the text, and without `valid_at` the column is stored as NULL. The ASSERT
  // leaves only this helper, not the test that called it.
  void add(const std::string& id, std::optional<std::string> valid_at = std::nullopt) {
    auto ins = conn_.execute(
        "INSERT INTO memory_chunks (id, path, text, hash, model, valid_at) VALUES (?1, 'MEMORY.md', ?1, 'h', 'm', ?2)",
        id, valid_at);
    ASSERT_TRUE(ins) << ins.error().chain();
  }
  // The column name is joined into the SQL because a name cannot be bound as a parameter. A failed
  // query comes back as its message in angle brackets, so it cannot pass for a value or for
  // "NULL".
  std::string col(const std::string& id, const std::string& column) {
    auto v = conn_.query_optional_text("SELECT " + column + " FROM memory_chunks WHERE id = ?1", id);
    if (!v) return "<" + v.error().message() + ">";
    return v->value_or("NULL");
  }
  // "group|canonical|superseded_by|reason" of the chunk's group row, or "none".
  std::string group_row(const std::string& id) {
    // In SQL, joining anything with NULL gives NULL. Without the COALESCE, a canonical's empty
    // `superseded_by` would blank the whole string.
    auto v = conn_.query_optional_text(
        "SELECT group_id || '|' || is_canonical || '|' || COALESCE(superseded_by, 'NULL') || '|' || reason "
        "FROM memory_fact_groups WHERE chunk_id = ?1",
        id);
    if (!v) return "none";
    return v->value_or("NULL");
  }
  // Takes the time from the database, in the same text form the store writes. In that form, string
  // order is time order.
  std::string now() { return *conn_.query_optional_text("SELECT datetime('now')").value(); }
};

TEST_F(FactGroupStoreTest, RecordingGroupsMarksAndClassifiesTheMember) {
  add("win", "2024-03-01 09:00:00");
  add("lose");
  ASSERT_TRUE(record_supersession(conn_, "win", "lose", "reconcile: value update"));
  EXPECT_EQ(group_row("win"), "win|1|NULL|reconcile: value update");
  EXPECT_EQ(group_row("lose"), "win|0|win|reconcile: value update");
  EXPECT_NE(col("lose", "invalid_at"), "NULL");
  EXPECT_EQ(col("lose", "invalid_class"), "replaced");
  // This is the winner's `valid_at`, not the time of the recording: the old value stopped holding
  // when the new one began.
  EXPECT_EQ(col("lose", "superseded_at"), "2024-03-01 09:00:00");
  EXPECT_EQ(col("win", "invalid_at"), "NULL");
}

TEST_F(FactGroupStoreTest, ReplacedWithoutValidAtTakesNowAndOtherClassesClearIt) {
  add("win");
  add("lose");
  add("dup");
  // An old mark is planted so the test can show that a duplicate clears `superseded_at` and does
  // not merely leave it unset.
  ASSERT_TRUE(conn_.execute("UPDATE memory_chunks SET superseded_at = '2020-01-01 00:00:00' WHERE id = 'dup'"));
  // Reading the clock before and after the recordings gives bounds to check against, since the
  // exact second is not known in advance.
  const std::string before = now();
  ASSERT_TRUE(record_supersession(conn_, "win", "lose", "some other reason"));
  ASSERT_TRUE(record_supersession(conn_, "win", "dup", "reconcile: duplicate"));
  const std::string after = now();
  const std::string at = col("lose", "superseded_at");
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(col("dup", "invalid_class"), "duplicate");
  EXPECT_EQ(col("dup", "superseded_at"), "NULL");
}

TEST_F(FactGroupStoreTest, ReversedRecordingLeavesTheLaterCanonicalLive) {
  add("A");
  add("B");
  ASSERT_TRUE(record_supersession(conn_, "B", "A", "correction"));
  // The second recording turns the first around. A's row changes from member of B to head of A,
  // and B's from head of B to member of A, so no row of group B is left. A also loses the marks
  // the first recording gave it.
  ASSERT_TRUE(record_supersession(conn_, "A", "B", "reconcile: duplicate"));
  EXPECT_EQ(group_row("A"), "A|1|NULL|reconcile: duplicate");
  EXPECT_EQ(group_row("B"), "A|0|A|reconcile: duplicate");
  for (const char* column : {"invalid_at", "invalid_class", "superseded_at"}) EXPECT_EQ(col("A", column), "NULL");
  EXPECT_EQ(col("B", "invalid_class"), "duplicate");
  EXPECT_EQ(*conn_.query_int("SELECT COUNT(*) FROM memory_fact_groups WHERE group_id = 'B'"), 0);
}

TEST_F(FactGroupStoreTest, UnknownIdsWriteGroupRowsWithoutError) {
  // The updates of memory_chunks match no row, which is no failure, while the two group rows are
  // written all the same.
  ASSERT_TRUE(record_supersession(conn_, "ghost-a", "ghost-b", "near_dup"));
  EXPECT_EQ(group_row("ghost-b"), "ghost-a|0|ghost-a|near_dup");
}

TEST_F(FactGroupStoreTest, AChunkNamedAsItsOwnCanonicalStaysAsItWas) {
  add("self");
  ASSERT_TRUE(record_supersession(conn_, "self", "self", "correction"));
  EXPECT_EQ(group_row("self"), "none");
  EXPECT_EQ(col("self", "invalid_at"), "NULL");
}

TEST_F(FactGroupStoreTest, FailurePartwayLeavesTheMemberUntouched) {
  add("win");
  add("lose");
  // The trigger stops the write that sets the member's class. By then both group rows and the
  // member's `invalid_at` have been written, so the checks below show that earlier writes are
  // undone too.
  ASSERT_TRUE(conn_.execute_batch(
      "CREATE TRIGGER refuse_class BEFORE UPDATE OF invalid_class ON memory_chunks "
      "WHEN new.id = 'lose' BEGIN SELECT RAISE(ABORT, 'no class for you'); END"));
  auto s = record_supersession(conn_, "win", "lose", "correction");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("no class for you"), std::string::npos);
  EXPECT_EQ(group_row("win"), "none");
  EXPECT_EQ(group_row("lose"), "none");
  EXPECT_EQ(col("lose", "invalid_at"), "NULL");
  // No open transaction means the savepoint was closed after the rollback, not just rolled back
  // to.
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(FactGroupStoreTest, NestsInACallersTransaction) {
  add("win");
  add("a");
  add("b");
  // The trigger fires only when "b" is being marked invalid, so recording "a" in the same
  // transaction goes through.
  ASSERT_TRUE(conn_.execute_batch(
      "CREATE TRIGGER refuse_b BEFORE UPDATE OF invalid_at ON memory_chunks "
      "WHEN new.id = 'b' AND new.invalid_at IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ASSERT_TRUE(conn_.execute_batch("BEGIN IMMEDIATE"));
  ASSERT_TRUE(record_supersession(conn_, "win", "a", "correction"));
  ASSERT_FALSE(record_supersession(conn_, "win", "b", "correction"));
  // The failed recording undoes only its own savepoint. The caller's transaction is still open,
  // and its COMMIT keeps what was recorded for "a".
  ASSERT_TRUE(conn_.in_transaction());
  ASSERT_TRUE(conn_.execute_batch("COMMIT"));
  EXPECT_EQ(col("a", "invalid_class"), "wrong");
  EXPECT_EQ(group_row("a"), "win|0|win|correction");
  EXPECT_EQ(group_row("b"), "none");
  EXPECT_EQ(col("b", "invalid_at"), "NULL");
}

TEST(FactGroupStoreOldFileTest, FirstRecordingAddsTheMissingColumns) {
  orv::testing::TempDir dir;
  auto c = sqlite::Connection::open((dir.path() / "memory.db").string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  // This table has `invalid_at` but neither `invalid_class` nor `superseded_at`, and there is no
  // group table, so the recording has to create all three before it can write.
  ASSERT_TRUE(c->execute_batch(
      "CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, path TEXT, text TEXT, valid_at TEXT, invalid_at TEXT, "
      "chunk_tag TEXT);"
      "INSERT INTO memory_chunks (id, path, text, valid_at) VALUES ('new', 'm.md', 'x', '2024-05-05 10:00:00'),"
      "('old', 'm.md', 'y', NULL)"));
  ASSERT_FALSE(*c->column_exists("memory_chunks", "invalid_class"));
  ASSERT_TRUE(record_supersession(*c, "new", "old", "reconcile: value update"));
  // Joined with ||, the result would be NULL if either column were, so one comparison covers both.
  EXPECT_EQ(*c->query_optional_text("SELECT invalid_class || '|' || superseded_at FROM memory_chunks WHERE id = 'old'"),
            "replaced|2024-05-05 10:00:00");
  EXPECT_TRUE(*c->table_exists("memory_fact_groups"));
  EXPECT_EQ(*c->query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_memory_fact_groups_noncanon'"),
            1);
}

TEST_F(FactGroupStoreTest, InheritTagFillsOnlyAnEmptyTag) {
  add("canon");
  add("other");
  add("tagged");
  ASSERT_TRUE(conn_.execute_batch(
      "UPDATE memory_chunks SET chunk_tag = '' WHERE id = 'canon';"
      "UPDATE memory_chunks SET chunk_tag = 'PREF' WHERE id = 'other';"
      "UPDATE memory_chunks SET chunk_tag = 'IDENTITY' WHERE id = 'tagged'"));
  // "canon" holds an empty string, which counts as no tag, so it takes "PREF". "tagged" already
  // has one and keeps it, though the same member offers "PREF".
  inherit_tag(conn_, "canon", "other");
  inherit_tag(conn_, "tagged", "other");
  EXPECT_EQ(col("canon", "chunk_tag"), "PREF");
  EXPECT_EQ(col("tagged", "chunk_tag"), "IDENTITY");
}

}  // namespace
}  // namespace orv::memory::fact_groups
