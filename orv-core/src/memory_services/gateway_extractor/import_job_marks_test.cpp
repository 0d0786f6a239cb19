// The import extractor's job statements on a real memory.db.
#include "gateway_extractor/import_job_marks.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::gateway_extractor {
namespace {

using orv::testing::exec;
using orv::testing::one;

class ImportJobMarks : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO import_jobs (id, source, origin_path, status, conv_count, msg_count, extract_watermark, "
         "created_at) VALUES ('j-extracting', 'claude', '/a', 'extracting', 3, 9, 0, datetime('now')), "
         "('j-done', 'claude', '/b', 'done', 1, 1, 7, datetime('now')), "
         "('j-failed', 'claude', '/c', 'failed', 1, 1, 2, datetime('now'))");
  }
  std::string state(const char* id) {
    return one(*db_, std::string("SELECT status || '|' || extract_watermark FROM import_jobs WHERE id = '") + id + "'");
  }
};

TEST_F(ImportJobMarks, WatermarkMovesOnlyTheNamedJob) {
  ASSERT_TRUE(set_import_watermark(*db_, "j-extracting", 41));
  EXPECT_EQ(state("j-extracting"), "extracting|41");
  EXPECT_EQ(state("j-done"), "done|7");
  ASSERT_TRUE(set_import_watermark(*db_, "no-such-job", 5));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM import_jobs WHERE extract_watermark = 5"), "0");
}

TEST_F(ImportJobMarks, FinishEndsOnlyAnExtractingJob) {
  const struct {
    const char* id;
    std::int64_t changed;
    const char* after;
  } cases[] = {
      {"j-extracting", 1, "done|0"},
      {"j-extracting", 0, "done|0"},  // already ended
      {"j-done", 0, "done|7"},
      {"j-failed", 0, "failed|2"},
      {"no-such-job", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto n = finish_import_job(*db_, c.id);
    ASSERT_TRUE(n) << n.error().chain();
    EXPECT_EQ(*n, c.changed);
    if (c.after) {
      EXPECT_EQ(state(c.id), c.after);
    }
  }
}

TEST_F(ImportJobMarks, ADatabaseErrorIsReturned) {
  exec(*db_, "DROP TABLE import_jobs");
  EXPECT_FALSE(set_import_watermark(*db_, "j", 1));
  EXPECT_FALSE(finish_import_job(*db_, "j"));
}

}  // namespace
}  // namespace orv::gateway_extractor
