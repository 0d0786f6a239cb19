// Record lookup and edit operations on a real memory.db.
#include "memory/record_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::record_ops {
namespace {

using testing::exec;
using testing::one;

// Runs the record operations on a small set of seeded chunks and checks both the values they
// return and the rows they leave behind, read back with plain SQL. One seeded memory_cache row
// serves as a witness: an operation that changed a chunk's pin or archive state must have removed
// it, and one that found nothing or only counted must have kept it. Two tests build their own
// connection instead of using the fixture, as they need an older table shape or no table at all.
// Ids are compared as ordered lists, so a wrong row order fails too.
std::vector<std::string> ids(const std::vector<MemoryGetRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

class RecordOps : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal assertion only leaves the function it stands in, so without this wrapper the inserts
    // below would still run after a failed base SetUp.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // "memory/a.md" is both a chunk id and a path; "memory/a.md.bak" shares
    // its prefix.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, archived) VALUES "
         "('memory/a.md', 'memory/z.md', 1, 1, 'the id twin', 'h', 'm', 'web', 0),"
         "('a2', 'memory/a.md', 2, 2, 'second line', 'h', 'm', 'web', 1),"
         "('a1', 'memory/a.md', 1, 1, 'first line', 'h', 'm', 'web', 1),"
         "('b1', 'memory/a.md.bak', 1, 1, 'backup', 'h', 'm', 'web', 0),"
         "('x1', 'memory_x/q.md', 1, 1, 'underscore path', 'h', 'm', 'web', 0);"
         "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  }
  // The count comes back as text, hence the comparisons with "1" and "0".
  std::string cache_rows() { return one(*db_, "SELECT count(*) FROM memory_cache"); }
};

TEST_F(RecordOps, GetTakesTheFirstLookupThatFindsRows) {
  struct Case {
    std::string key;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"memory/a.md", {"memory/a.md"}},         // the id wins over the equal path
      {"memory/z.md", {"memory/a.md"}},         // an exact path
      {"memory/a.md.bak", {"b1"}},              // exact path, not the prefix of others
      {"memory/", {"a1", "a2", "b1", "memory/a.md"}},  // prefix: by path, then line
      {"memory_", {"a1", "a2", "b1", "memory/a.md", "x1"}},  // "_" is a wildcard
      {"nothing/", {}},
  };
  for (const auto& c : cases) {
    auto rows = get_chunks(*db_, c.key);
    ASSERT_TRUE(rows) << rows.error().chain();
    EXPECT_EQ(ids(*rows), c.want) << c.key;
  }
}

TEST_F(RecordOps, GetByPrefixStopsAtFifty) {
  exec(*db_,
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
       "SELECT printf('d%02d', i), 'memory/daily.md', 60 - i, 60 - i, 't', 'h', 'm' FROM n");
  auto rows = get_chunks(*db_, "memory/d");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 50u);
  // Shows that the limit is applied after sorting; a cut in insertion order would have lost d59.
  EXPECT_EQ(rows->front().id, "d59");  // line 1 first
}

TEST(RecordOpsLegacy, AChunkWithoutScopeIsReadWithNone) {
  testing::TempDir dir;
  auto conn = sqlite::Connection::open((dir.path() / "old.db").string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, path TEXT, start_line INT, scope TEXT, text TEXT);"
      "INSERT INTO memory_chunks VALUES ('n1', 'memory/old.md', 1, NULL, 'from before scopes');"));
  db::Database db(std::move(*conn));
  // No id equals this key, so the exact path lookup has to answer, and it has to cope with the
  // NULL scope.
  auto rows = get_chunks(db, "memory/old.md");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front(), (MemoryGetRow{"n1", "memory/old.md", std::nullopt, "from before scopes"}));
}

TEST_F(RecordOps, PinningAMissingChunkKeepsTheCacheAndAFoundOneEmptiesIt) {
  // A missing chunk is a successful result with the state NotFound, not an error.
  auto missing = set_pinned(*db_, "nope", true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->state, PinState::NotFound);
  EXPECT_EQ(cache_rows(), "1");

  auto pinned = set_pinned(*db_, "a1", true);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->state, PinState::Updated);
  EXPECT_EQ(pinned->changed, 1);
  EXPECT_EQ(one(*db_, "SELECT pinned FROM memory_chunks WHERE id = 'a1'"), "1");
  EXPECT_EQ(cache_rows(), "0");
  // The cache is already empty here, so only the column can show that the second call worked.
  ASSERT_TRUE(set_pinned(*db_, "a1", false));
  EXPECT_EQ(one(*db_, "SELECT pinned FROM memory_chunks WHERE id = 'a1'"), "0");
}

TEST_F(RecordOps, RefsMatchEitherPatternInChunkOrderAtMostTwoHundred) {
  // b1 is inserted before a2, yet a2 must come back first, as its path sorts lower. The recursive
  // part adds 250 file references to x1, which exceeds the limit of 200.
  exec(*db_,
       "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) VALUES "
       "('b1', 'anchor', '§B3a', 'docs/plan.md', 0), ('a2', 'anchor', 'B3a', NULL, 0),"
       "('a1', 'plan', 'PLAN-X.md', 'PLAN-X.md', 0);"
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) "
       "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) "
       "SELECT 'x1', 'file', printf('src/f%03d.cpp', i), NULL, i + 1 FROM n");
  // The raw text of b1 matches both patterns and must still be listed once; a2 matches only the
  // second.
  auto hits = find_refs(*db_, "%§B3a%", "%B3a%");
  ASSERT_TRUE(hits) << hits.error().chain();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ(hits->at(0), (MemoryRefRow{"anchor", "B3a", std::nullopt, "memory/a.md", 2, 2}));
  EXPECT_EQ(hits->at(1), (MemoryRefRow{"anchor", "§B3a", "docs/plan.md", "memory/a.md.bak", 1, 1}));

  auto many = find_refs(*db_, "%src/%", "%src/%");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 200u);
}

TEST_F(RecordOps, APageStampOfAMissingChunkChangesNothingAndReadsNothing) {
  auto none = stamp_page_link(*db_, "nope", "example.com/a", "example.com");
  // As with the pin, an unknown id is no error: it shows as zero changed rows and found = false.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->changed, 0);
  EXPECT_FALSE(none->found);

  auto linked = stamp_page_link(*db_, "a2", "example.com/a", "example.com");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->changed, 1);
  EXPECT_EQ(linked->path, "memory/a.md");
  EXPECT_EQ(linked->start_line, 2);
  EXPECT_EQ(linked->text, "second line");
  EXPECT_EQ(one(*db_, "SELECT source_url || ' ' || source_host FROM memory_chunks WHERE id = 'a2'"),
            "example.com/a example.com");
}

TEST_F(RecordOps, UnarchiveCountsDryRunsAndRestores) {
  // Only a1 and a2 are seeded as archived. The dry run reports both as matched and none as
  // restored, and the next two checks prove that neither chunks nor cache were touched.
  EXPECT_EQ(unarchive_locked(*db_, std::nullopt, true), (UnarchiveCounts{2, 0}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE archived = 1"), "2");
  EXPECT_EQ(cache_rows(), "1");
  EXPECT_EQ(unarchive_locked(*db_, std::string("b1"), false), (UnarchiveCounts{0, 0}));  // not archived
  EXPECT_EQ(cache_rows(), "1");
  EXPECT_EQ(unarchive_locked(*db_, std::string("a1"), false), (UnarchiveCounts{1, 1}));
  EXPECT_EQ(cache_rows(), "0");
  // a1 was restored just above, so of the two archived chunks only a2 is left to match.
  EXPECT_EQ(unarchive_locked(*db_, std::nullopt, false), (UnarchiveCounts{1, 1}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE archived = 1"), "0");
}

TEST(RecordOpsBare, AFailingCountIsTheUnarchiveError) {
  auto conn = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn);
  db::Database db(std::move(*conn));
  // The new in-memory database has no tables, so the counting statement itself fails, and SQLite's
  // message names the table it could not find.
  auto counts = unarchive_locked(db, std::nullopt, false);
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().chain().find("memory_chunks"), std::string::npos) << counts.error().chain();
}

}  // namespace
}  // namespace orv::memory::record_ops
