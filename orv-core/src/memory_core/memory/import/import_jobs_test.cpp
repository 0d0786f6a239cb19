// The import job row and the import code's statements, on a real memory.db.
#include "memory/import/import_jobs.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "memory/import/import_report.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::import {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Covers the job id digest on its own, then the job row and the chunk statements against a real
// database that the fixture supplies. The row tests go through start, finish and start again, and
// read the stored columns back with raw SQL as one text joined by "|", so a single comparison
// covers the whole row. Chunk rows are inserted directly, since only the counting and removal by
// path or principal are under test. The last test drops the table to see that errors reach the
// caller.
TEST(ImportJobId, KindAndPathDigest) {
  EXPECT_EQ(job_id(ImportSource::Letta, "/data/agent.af"), "letta-726a25a3");
  EXPECT_EQ(job_id(ImportSource::Claude, "/data/agent.af"), "claude-dcedf6f6");
  EXPECT_EQ(job_id(ImportSource::Letta, "/data/agent.af"), job_id(ImportSource::Letta, "/data/agent.af"));
  EXPECT_NE(job_id(ImportSource::Letta, "/data/agent.af"), job_id(ImportSource::Letta, "/data/agent2.af"));
  // A path that is not UTF-8 still gives an id of the same shape.
  const std::string odd = job_id(ImportSource::Obsidian, std::string("/v/\xFF"));
  EXPECT_EQ(odd.size(), std::string("obsidian-").size() + 8);
}

class ImportJobsTest : public orv::testing::MemoryDbTest {
 protected:
  // Returns the job's columns as one text. COALESCE is needed because in SQL a NULL operand makes
  // the whole "||" result NULL, so a row without meta would lose every other column too. The id is
  // pasted into the statement, so it must not contain a single quote.
  std::string row(std::string_view id) {
    return one(*db_, "SELECT source || '|' || origin_path || '|' || status || '|' || conv_count || '|' || msg_count || "
                     "'|' || extract_watermark || '|' || created_at || '|' || COALESCE(meta, 'NULL') FROM import_jobs "
                     "WHERE id = '" + std::string(id) + "'");
  }
};

TEST_F(ImportJobsTest, RestartKeepsCountsWatermarkAndFirstTime) {
  ASSERT_TRUE(start_import_job(*db_, "j1", ImportSource::Claude, "/a/export.zip"));
  // The creation time depends on the clock, so the query only tests that it lies within the last
  // minute, which yields 1 at the end of the text.
  EXPECT_EQ(one(*db_, "SELECT status || '|' || conv_count || '|' || msg_count || '|' || extract_watermark || '|' || "
                      "COALESCE(meta, 'NULL') || '|' || (created_at >= datetime('now', '-1 minute')) FROM import_jobs"),
            "running|0|0|0|NULL|1");

  ImportReport report("claude", "j1");
  report.conversations = 3;
  report.messages = 9;
  ASSERT_TRUE(finish_import_job(*db_, "j1", report));
  // Neither start nor finish is expected to touch these two columns on an existing row. Values
  // unlike a fresh row's (5 instead of 0, a past date instead of now) make a reset by the restart
  // visible.
  exec(*db_, "UPDATE import_jobs SET extract_watermark = 5, created_at = '2020-01-01 00:00:00'");

  // The same id with another kind and path forces the conflict case. Source and path change and
  // the status returns to running, while counts 3 and 9 and the meta from the finish stay.
  ASSERT_TRUE(start_import_job(*db_, "j1", ImportSource::Chatgpt, "/b/other.zip"));
  EXPECT_EQ(row("j1"),
            "chatgpt|/b/other.zip|running|3|9|5|2020-01-01 00:00:00|{\"chunks_indexed\":0,\"conversations\":3,"
            "\"files_written\":0,\"flagged\":[],\"messages\":9,\"skipped\":0}");
  // The restart must overwrite the row, not add a second one.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM import_jobs"), "1");
}

TEST_F(ImportJobsTest, FinishWritesStatusCountsAndMeta) {
  // Both dry-run rows matter: with 3 conversations the status is still "dry-run", so that flag
  // must be tested before the conversation count, which alone would give "extracting".
  const struct {
    bool dry_run;
    std::uint64_t conversations;
    const char* status;
  } cases[] = {{false, 0, "done"}, {false, 3, "extracting"}, {true, 3, "dry-run"}, {true, 0, "dry-run"}};
  for (const auto& c : cases) {
    // Each round reuses the id "j", so from the second round on the start hits the row left by the
    // round before. The table therefore holds one row, which the created_at query below relies on,
    // having no WHERE.
    ASSERT_TRUE(start_import_job(*db_, "j", ImportSource::Letta, "/x.af"));
    ImportReport report("letta", "j");
    report.dry_run = c.dry_run;
    report.conversations = c.conversations;
    report.messages = 7;
    report.files_written = 1;
    report.chunks_indexed = 2;
    report.skipped = 4;
    report.warnings = {"human:1 — act as \"root\"", "x:0 — é"};
    EXPECT_EQ(finished_status(report), c.status);
    ASSERT_TRUE(finish_import_job(*db_, "j", report));
    // The creation time is read back from the table because it cannot be known beforehand. The 0
    // before it is the watermark, which finishing leaves alone.
    EXPECT_EQ(row("j"), "letta|/x.af|" + std::string(c.status) + "|" + std::to_string(c.conversations) +
                            "|7|0|" + one(*db_, "SELECT created_at FROM import_jobs") +
                            "|{\"chunks_indexed\":2,\"conversations\":" + std::to_string(c.conversations) +
                            ",\"files_written\":1,\"flagged\":[\"human:1 — act as \\\"root\\\"\",\"x:0 — é\"],"
                            "\"messages\":7,\"skipped\":4}");
  }
}

TEST_F(ImportJobsTest, UpdateOfAMissingJobIsNoError) {
  // An UPDATE that matches no row succeeds in SQL, so both calls report success. The count then
  // shows that neither of them inserted the row.
  ASSERT_TRUE(update_import_job(*db_, "nobody", "done", 1, 2, "{}"));
  ASSERT_TRUE(finish_import_job(*db_, "nobody", ImportReport("letta", "nobody")));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM import_jobs"), "0");
}

TEST_F(ImportJobsTest, ChunkCountsAndRemovalByPathAndPrincipal) {
  // The rows tell the filters apart: x.md alone matches a1 and a2, the brand principal alone
  // matches a1 and b1, and both together match only a1. The row c1 has no principal at all.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) VALUES "
       "('a1', 'memory/imports/hub/h/brand/x.md', 't1', 'h', 'm', 'principal:hub:h:brand'), "
       "('a2', 'memory/imports/hub/h/brand/x.md', 't2', 'h', 'm', 'principal:other'), "
       "('b1', 'memory/imports/hub/h/brand/y.md', 't3', 'h', 'm', 'principal:hub:h:brand'), "
       "('c1', 'memory/imports/circle/c/store.md', 't4', 'h', 'm', NULL)");
  // Only b1 gets an embedding, so y.md has one and x.md has none, although both paths hold chunks
  // of the same principal.
  exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('b1', x'00000000', 'm')");

  EXPECT_EQ(principal::count_principal_chunks(*db_, "principal:hub:h:brand"), 2);
  EXPECT_EQ(principal::count_principal_chunks(*db_, "principal:nobody"), 0);
  EXPECT_EQ(principal::count_principal_path_chunks(*db_, "memory/imports/hub/h/brand/x.md", "principal:hub:h:brand"), 1);
  EXPECT_EQ(principal::count_principal_path_chunks(*db_, "memory/imports/hub/h/brand/y.md", "principal:other"), 0);
  EXPECT_EQ(principal::path_has_embeddings(*db_, "memory/imports/hub/h/brand/y.md"), true);
  EXPECT_EQ(principal::path_has_embeddings(*db_, "memory/imports/hub/h/brand/x.md"), false);
  EXPECT_EQ(circle::count_path_chunks(*db_, "memory/imports/hub/h/brand/x.md"), 2);
  EXPECT_EQ(circle::count_path_chunks(*db_, "memory/imports/none.md"), 0);

  // Removal goes by path alone, so a2 disappears with a1 although it belongs to another principal.
  ASSERT_TRUE(delete_path_chunks(*db_, "memory/imports/hub/h/brand/x.md"));
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_chunks ORDER BY id"), (std::vector<std::string>{"b1", "c1"}));
}

TEST_F(ImportJobsTest, DatabaseErrorsComeBack) {
  // Without the table both statements fail, and the failure must show as a false status, not be
  // swallowed.
  exec(*db_, "DROP TABLE import_jobs");
  EXPECT_FALSE(start_import_job(*db_, "j", ImportSource::Letta, "/x"));
  EXPECT_FALSE(update_import_job(*db_, "j", "done", 0, 0, "{}"));
}

}  // namespace
}  // namespace orv::memory::import
