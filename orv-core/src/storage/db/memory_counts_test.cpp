// The chunk count of memory.db.
#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"

namespace orv::db {
namespace {

class MemoryCounts : public orv::testing::MemoryDbTest {};

TEST_F(MemoryCounts, CountsEveryChunkRowHiddenOrNot) {
  EXPECT_EQ(db_->count_memory_chunks(), 0);
  orv::testing::exec(*db_, orv::testing::kTeaChunksSql);
  orv::testing::exec(*db_, "UPDATE memory_chunks SET archived = 1 WHERE id = 'a:1'");
  EXPECT_EQ(db_->count_memory_chunks(), 3);
  // A file without the table is an error, which the callers treat as empty.
  auto bare = Database::open_existing((dir_.path() / "bare.db").string());
  ASSERT_TRUE(bare);
  EXPECT_FALSE((*bare)->count_memory_chunks());
}

}  // namespace
}  // namespace orv::db
