// The chunk backfills on a real memory.db: the paths the event-time pass
// selects, and the tag write and reference rebuild leaving the store as it
// was when a statement inside them fails.
#include "memory/chunk_backfills.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_db.h"

namespace orv::memory::backfills {
namespace {

using testing::exec;
using testing::one;
using testing::texts;

// Runs the chunk backfills against four seeded rows and reads the results back with plain SQL. Two
// rows lack a date (a1, c1), three lead with a tag (a1, a2, b1), and c1 holds the one text that
// yields a reference. The failure tests plant a trigger that aborts a chosen statement, check that
// the store is unchanged, then drop the trigger and run the call again. Changing a seeded row
// shifts the counts expected in every test.
class ChunkBackfills : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, valid_at) VALUES "
         "('a1', 'memory/a.md', '- [DECISION] one writer', 'h', 'm', NULL),"
         "('a2', 'memory/a.md', '- [GOTCHA] wal needs shm', 'h', 'm', '2020-01-01 00:00:00'),"
         "('b1', 'memory/b.md', '- [DONE] shipped', 'h', 'm', '2020-01-01 00:00:00'),"
         "('c1', 'memory/c.md', 'see src/app/main.rs:4', 'h', 'm', NULL)");
  }
  // `ifnull` is needed because joining NULL with `||` gives NULL, which would hide the id of an
  // untagged row.
  std::vector<std::string> tags() {
    return texts(*db_,
                 "SELECT id || '=' || ifnull(chunk_tag, 'NULL') FROM memory_chunks ORDER BY id");
  }
  std::string au_trigger() {
    return one(
        *db_,
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'memory_chunks_au'");
  }
};

TEST_F(ChunkBackfills, EventTimePathsTakeUndatedChunksOnlyUnlessForced) {
  auto undated = event_time_paths(*db_, false);
  ASSERT_TRUE(undated) << undated.error().chain();
  // memory/b.md is absent because its one chunk is dated; memory/a.md counts 1 because a2 is
  // dated.
  EXPECT_EQ(*undated, (std::vector<PathChunkCount>{{"memory/a.md", 1}, {"memory/c.md", 1}}));
  auto all = event_time_paths(*db_, true);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<PathChunkCount>{
                      {"memory/a.md", 2}, {"memory/b.md", 1}, {"memory/c.md", 1}}));

  // Without force only the undated chunk changes and counts.
  EXPECT_EQ(set_path_valid_at(*db_, false, "memory/a.md", "2026-01-05 00:00:00").value_or(-1), 1);
  EXPECT_EQ(one(*db_, "SELECT valid_at FROM memory_chunks WHERE id = 'a2'"), "2020-01-01 00:00:00");
  // With force both a1 and a2 change, although a1 was given a date by the call before.
  EXPECT_EQ(set_path_valid_at(*db_, true, "memory/a.md", "2026-01-06 00:00:00").value_or(-1), 2);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE valid_at = '2026-01-06 00:00:00'"),
            "2");
}

TEST_F(ChunkBackfills, AFailedTagWriteLeavesTriggerAndTagsAsTheyWere) {
  // The second untagged row's update fails, after the first has run.
  exec(*db_,
       "CREATE TRIGGER boom BEFORE UPDATE OF chunk_tag ON memory_chunks WHEN new.id = 'b1' "
       "BEGIN SELECT RAISE(ABORT, 'tag write refused'); END");
  const auto before = tags();
  auto report = backfill_chunk_tags(*db_, true);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().chain().find("tag write refused"), std::string::npos)
      << report.error().chain();
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so equal tags
  // here mean the call itself rolled back.
  EXPECT_EQ(tags(), before);
  EXPECT_EQ(au_trigger(), "1");
  // A transaction left open would make the next BEGIN IMMEDIATE on this connection fail.
  EXPECT_FALSE(db_->with([](db::Connection& c) { return c.in_transaction(); }));

  exec(*db_, "DROP TRIGGER boom");
  report = backfill_chunk_tags(*db_, true);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->written, 3u);
  EXPECT_EQ(tags(), (std::vector<std::string>{"a1=DECISION", "a2=GOTCHA", "b1=DONE", "c1=NULL"}));
  EXPECT_EQ(au_trigger(), "1");
}

TEST_F(ChunkBackfills, AFailedRebuildKeepsTheOldReferences) {
  exec(*db_,
       "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) VALUES ('a1', 'plan', "
       "'PLAN-A.md', NULL, 0)");
  // c1 is the chunk whose reference gets inserted, so the abort strikes after the table has been
  // emptied inside the transaction.
  exec(*db_,
       "CREATE TRIGGER boom BEFORE INSERT ON memory_refs WHEN new.chunk_id = 'c1' "
       "BEGIN SELECT RAISE(ABORT, 'ref write refused'); END");
  auto chunks = all_chunk_texts(*db_);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 4u);
  RefCounters counts;
  testing::TempDir workspace;
  EXPECT_FALSE(rebuild_refs(*db_, *chunks, counts, workspace.path()));
  EXPECT_EQ(texts(*db_, "SELECT chunk_id || '|' || raw FROM memory_refs"),
            (std::vector<std::string>{"a1|PLAN-A.md"}));

  // A chunk gone since the read gets no rows, while the others are stored.
  exec(*db_, "DROP TRIGGER boom; DELETE FROM memory_chunks WHERE id = 'c1'");
  // The rebuild adds to the counters it is given, so they are cleared before the second run.
  counts = {};
  ASSERT_TRUE(rebuild_refs(*db_, *chunks, counts, workspace.path()));
  // `chunks` still holds the deleted c1: four chunks are counted and its one reference is
  // extracted, but nothing resolves in the temporary workspace.
  EXPECT_EQ(counts, (RefCounters{4, 1, 0}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_refs"), "0");
}

}  // namespace
}  // namespace orv::memory::backfills
