// Import-job undo statements on a real memory.db.
#include "memory/import/import_undo.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::import {
namespace {

using testing::exec;
using testing::one;

// Runs the undo statements against a test database: rows are planted with raw SQL, the function is
// called, and the tables are read back as text. The last test needs no database and pins the exact
// wording of the two errors.
class ImportUndo : public testing::MemoryDbTest {};

TEST_F(ImportUndo, JobSourceIsNoneForAMissingJobAndAFailingQueryIsTheError) {
  exec(*db_,
       "INSERT INTO import_jobs (id, source, origin_path, status, created_at) "
       "VALUES ('claude-1', 'claude', '/x', 'done', '2026-01-01')");
  auto found = import_job_source(*db_, "claude-1");
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, "claude");
  auto missing = import_job_source(*db_, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(mark_import_undone(*db_, "claude-1"));
  EXPECT_EQ(one(*db_, "SELECT status FROM import_jobs"), "undone");

  // With the table gone both statements fail, which must show as an error, unlike the unknown id
  // above, which succeeds with no value.
  exec(*db_, "DROP TABLE import_jobs");
  EXPECT_FALSE(import_job_source(*db_, "claude-1"));
  EXPECT_FALSE(mark_import_undone(*db_, "claude-1"));
}

TEST_F(ImportUndo, DeletesTheFolderWithAReceiptAndAnEmptyFolderStillClearsWatermarks) {
  // Chunk c lies in "claudette", which shares its first letters with "claude"; the slash before
  // the % is what keeps it. Chunk b has no vector, and letta/q.md has a watermark but no chunk.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
       "('a', 'memory/imports/claude/x.md', 't', 'h', 'm'), ('b', 'memory/imports/claude/y.md', "
       "'t', 'h', 'm'),"
       "('c', 'memory/imports/claudette/z.md', 't', 'h', 'm');"
       "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('a', x'00', 'm');"
       "INSERT INTO memory_files (path, content_hash) VALUES ('memory/imports/claude/x.md', 'h'),"
       "('memory/imports/letta/q.md', 'h');");
  auto n = import_undo_delete(*db_, "memory/imports/claude/%");
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(one(*db_, "SELECT group_concat(id) FROM memory_chunks"), "c");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_embeddings"), "0");
  // The receipt counts the two chunks; the one vector deleted with them is not added.
  EXPECT_EQ(one(*db_, "SELECT group_concat(command || ':' || rows) FROM memory_removal_receipts"),
            "import undo:2");

  // No chunk matches, so the count is 0 and the receipt table keeps its single row. The watermark
  // of q.md still goes, and that of x.md went with the first call, which leaves memory_files
  // empty.
  auto none = import_undo_delete(*db_, "memory/imports/letta/%");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_files"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_removal_receipts"), "1");
}

TEST(ImportErrors, TextsOfTheImportVerbs) {
  EXPECT_EQ(bad_extract_error("later").message(),
            "bad --extract 'later' — expected: background | now | skip");
  EXPECT_EQ(no_import_job_error("x-1").message(), "no import job 'x-1' found");
}

}  // namespace
}  // namespace orv::memory::import
