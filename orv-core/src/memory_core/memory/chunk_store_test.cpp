// The chunk-table operations other modules call, on real memory.db files.
#include "memory/chunk_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory {
namespace {

using db::Connection;
using db::Database;
using orv::testing::exec;

// Runs the chunk-table calls against SQLite databases and checks which rows they return, count or
// change. The fixture's tests insert rows through add, make the call, then compare ids or read the
// columns back under the Database's lock. The remaining tests build their own databases, because
// they need a table without the replacement columns, a known mix of archived and invalidated rows,
// or no table at all.
class StatusFacts : public orv::testing::MemoryDbTest {
 protected:
  // The arguments are pasted into the SQL text as they are, so they must hold no single quote.
  // extra_columns and extra_values each start with a comma and must name the same number of items,
  // such as ", invalid_at" with ", '2026-01-01'".
  void add(const std::string& id, const std::string& path, const std::string& tag,
           const std::string& text, const char* extra_columns = "", const char* extra_values = "") {
    exec(*db_, fmt::format("INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, "
                           "model, chunk_tag{}) VALUES ('{}', '{}', 1, 1, '{}', 'h', 'm', '{}'{})",
                           extra_columns, id, path, text, tag, extra_values));
  }
  // Keeps the row order, so comparing the result also checks the ranking.
  std::vector<std::string> ids(const std::vector<StatusFactCandidate>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
};

TEST_F(StatusFacts, CandidatesAreLiveTaggedChunksOutsideThePathBestFirst) {
  // Holds both query words twice in a short text, while the next row holds one of them in a longer
  // text. Both match the OR query, and the ranking must put this one first.
  add("best", "memory/a.md", "PLANNED", "billing queue billing queue");
  add("weaker", "memory/a.md", "PLANNED", "billing and a long tail of other words in the chunk");
  // From here on each row breaks one condition: the excluded path, another tag, a set invalid_at,
  // a set invalid_class, and a text without either query word.
  add("today", "memory/today.md", "PLANNED", "billing queue");
  add("done", "memory/a.md", "DONE", "billing queue");
  add("gone", "memory/a.md", "PLANNED", "billing queue", ", invalid_at", ", '2026-01-01'");
  add("replaced", "memory/a.md", "PLANNED", "billing queue", ", invalid_class", ", 'replaced'");
  add("unrelated", "memory/a.md", "PLANNED", "onboarding guide");
  auto rows = status_fact_candidates(*db_, "\"billing\" OR \"queue\"", "PLANNED", "memory/today.md");
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"best", "weaker"}));
  EXPECT_EQ(rows->front(),
            (StatusFactCandidate{"best", "billing queue billing queue", "memory/a.md"}));
}

TEST_F(StatusFacts, AtMostTwentyCandidates) {
  // One row more than the limit, ids c00 to c20. All of them match, so only the limit can drop
  // one.
  for (int i = 0; i < 21; ++i) add(fmt::format("c{:02}", i), "memory/a.md", "DONE", "billing");
  auto rows = status_fact_candidates(*db_, "\"billing\"", "DONE", "memory/b.md");
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(rows->size(), 20u);
}

TEST_F(StatusFacts, AQueryThatDoesNotParseIsAnError) {
  add("a", "memory/a.md", "DONE", "billing");
  // The unclosed quote is a full-text syntax error, which must come back as an error and not as an
  // empty list.
  EXPECT_FALSE(status_fact_candidates(*db_, "\"billing", "DONE", "memory/b.md"));
}

TEST_F(StatusFacts, MarkingReplacedChangesALiveChunkOnce) {
  add("a", "memory/a.md", "PLANNED", "billing");
  // Gives clear_memory_cache a row to remove, as the final count of 0 would otherwise hold without
  // it.
  exec(*db_, "INSERT INTO memory_cache VALUES ('k', '[]', '2999-01-01 00:00:00')");
  EXPECT_EQ(mark_chunk_replaced(*db_, "a"), 1);
  // The first call has retired the chunk, so it is no longer live and no row changes.
  EXPECT_EQ(mark_chunk_replaced(*db_, "a"), 0);
  EXPECT_EQ(mark_chunk_replaced(*db_, "missing"), 0);
  db_->with([](Connection& c) {
    EXPECT_EQ(
        c.query_optional_text("SELECT invalid_class FROM memory_chunks WHERE id = 'a'").value(),
        std::optional<std::string>("replaced"));
    // The stamp is taken while the test runs, so it is checked against a one-minute window and not
    // an exact time.
    EXPECT_EQ(c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE id = 'a' AND "
                          "superseded_at >= datetime('now', '-1 minute')")
                  .value(),
              1);
  });
  db_->clear_memory_cache();
  EXPECT_EQ(
      db_->with([](Connection& c) { return c.query_int("SELECT COUNT(*) FROM memory_cache"); })
          .value(),
      0);
}

TEST(StatusFactsOldFile, MarkingReplacedAddsTheMissingColumns) {
  orv::testing::TempDir dir;
  auto conn = Connection::open((dir.path() / "memory.db").string(), db::kReadWrite | db::kCreate);
  ASSERT_TRUE(conn) << conn.error().chain();
  // The table has invalid_at but neither invalid_class nor superseded_at, so marking can succeed
  // only after both are added.
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, path TEXT, text TEXT, chunk_tag TEXT, "
      "invalid_at TEXT);"
      "INSERT INTO memory_chunks VALUES ('a', 'memory/a.md', 'billing', 'PLANNED', NULL)"));
  Database db(std::move(*conn));
  EXPECT_EQ(mark_chunk_replaced(db, "a"), 1);
  // No cache table: ignored.
  db.clear_memory_cache();
  db.with([](Connection& c) {
    EXPECT_EQ(c.query_optional_text("SELECT invalid_class FROM memory_chunks").value(),
              std::optional<std::string>("replaced"));
    EXPECT_EQ(
        c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE superseded_at IS NOT NULL").value(),
        1);
  });
}

}  // namespace
}  // namespace orv::memory

namespace orv::memory {
namespace {

using orv::testing::exec;

TEST(ChunkCounts, AllRowsAndTheLiveOnes) {
  orv::testing::TempDir dir;
  auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(memory) << memory.error().chain();
  auto& m = **memory;
  EXPECT_EQ(count_chunks(m), 0);
  // Row b is archived and c gets invalidated by the UPDATE, which leaves a and d live: 4 rows in
  // all, 2 live.
  exec(m,
       "INSERT INTO memory_chunks (id, path, text, hash, model, archived) VALUES"
       " ('a', 'p', 'alpha', 'h', 'm', 0), ('b', 'p', 'beta', 'h', 'm', 1),"
       " ('c', 'p', 'gamma', 'h', 'm', 0), ('d', 'p', 'delta', 'h', 'm', 0);"
       "UPDATE memory_chunks SET invalid_at = '2026-01-01' WHERE id = 'c';");
  EXPECT_EQ(count_chunks(m), 4);
  EXPECT_EQ(count_live_chunks(m), 2);
}

TEST(ChunkCounts, AFileWithoutTheTableIsAnError) {
  // Opened directly and not through new_memory, so nothing has created the chunk table.
  auto bare = std::make_shared<db::Database>(
      *db::Connection::open(":memory:", db::kReadWrite | db::kCreate));
  for (auto result : {count_chunks(*bare), count_live_chunks(*bare)}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("no such table: ")) << result.error().message();
  }
}

}  // namespace
}  // namespace orv::memory
