// Importance and source-reference lookups on a real memory.db.
#include "memory/chunk_lookups.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::search {
namespace {

using orv::testing::exec;

// The rows differ so that each takes its own branch of the importance rule: 'pinned' also has the
// USER tag, which shows that 8 wins over 7, and 'stored' is pinned with a PREF tag, yet its own 2
// wins over both.
class ChunkLookups : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, pinned, chunk_tag, importance, "
         "source_ref) VALUES "
         "('pinned', 'p', 't', 'h', 'm', 1, 'USER', NULL, 'ref-1'),"
         "('user', 'p', 't', 'h', 'm', 0, 'USER', NULL, ''),"
         "('identity', 'p', 't', 'h', 'm', 0, 'IDENTITY', NULL, NULL),"
         "('plain', 'p', 't', 'h', 'm', 0, NULL, NULL, '  '),"
         "('other_tag', 'p', 't', 'h', 'm', 0, 'NOTE', NULL, NULL),"
         "('stored', 'p', 't', 'h', 'm', 1, 'PREF', 2, 'ref-2')");
  }
};

TEST_F(ChunkLookups, Importance) {
  // "pinned" is listed twice and "missing" has no row: an IN list returns a row once however often
  // its id is listed, so six entries come back for eight ids.
  const std::vector<std::string> ids{"pinned", "user", "identity", "plain",
                                     "other_tag", "stored", "pinned", "missing"};
  auto got = db_->with([&](db::Connection& c) { return chunk_importance(c, ids); });
  const std::unordered_map<std::string, std::int64_t> want{
      {"pinned", 8}, {"user", 7}, {"identity", 7}, {"plain", 4}, {"other_tag", 4}, {"stored", 2}};
  EXPECT_EQ(got, want);
}

TEST_F(ChunkLookups, SourceRefsOnlyNonEmpty) {
  const std::vector<std::string> ids{"pinned", "user", "identity", "plain", "stored", "stored", "missing"};
  auto got = db_->with([&](db::Connection& c) { return source_refs(c, ids); });
  // A reference of blanks is not empty text, so it is kept as stored.
  const std::unordered_map<std::string, std::string> want{
      {"pinned", "ref-1"}, {"plain", "  "}, {"stored", "ref-2"}};
  EXPECT_EQ(got, want);
}

TEST_F(ChunkLookups, EmptyListAndBrokenDatabaseGiveEmptyMaps) {
  // Without the table the statements cannot be prepared, which is the path the one-id calls take.
  // The calls with no ids return before preparing anything.
  exec(*db_, "DROP TABLE memory_chunks");
  db_->with([](db::Connection& c) {
    EXPECT_TRUE(chunk_importance(c, {}).empty());
    EXPECT_TRUE(source_refs(c, {}).empty());
    EXPECT_TRUE(chunk_importance(c, {"a"}).empty());
    EXPECT_TRUE(source_refs(c, {"a"}).empty());
  });
}

// Repeating one id does not help, since each list entry takes a parameter of its own. The refusal
// has to come back as an empty map and not as a crash or a partial answer.
TEST_F(ChunkLookups, MoreIdsThanHostParametersGiveEmptyMap) {
  // Above both SQLite's default ceiling and the larger one distributions build with.
  std::vector<std::string> ids(250001, "pinned");
  db_->with([&](db::Connection& c) {
    EXPECT_TRUE(chunk_importance(c, ids).empty());
  });
}

}  // namespace
}  // namespace orv::memory::search
