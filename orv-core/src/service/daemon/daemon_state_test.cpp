// The reader pick of DaemonState over real memory.db connections.
#include "daemon/daemon_state.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

TEST(DaemonStateTest, ReadersGoRoundThePoolElseTheWriter) {
  testing::TempDir dir;
  std::string path = (dir.path() / "memory.db").native();
  DaemonState state;
  auto writer = db::Database::new_memory(path);
  ASSERT_TRUE(writer) << writer.error().chain();
  state.memory_db = *writer;
  EXPECT_EQ(state.reader(), state.memory_db);
  EXPECT_EQ(state.reader(), state.memory_db);

  for (int i = 0; i < 3; ++i) {
    auto ro = db::Database::new_memory_readonly(path);
    ASSERT_TRUE(ro) << ro.error().chain();
    state.read_pool.push_back(*ro);
  }
  std::vector<std::shared_ptr<db::Database>> picked;
  for (int i = 0; i < 6; ++i) picked.push_back(state.reader());
  const auto& pool = state.read_pool;
  EXPECT_EQ(picked, (std::vector{pool[0], pool[1], pool[2], pool[0], pool[1], pool[2]}));

  // The cursor wraps without skipping a beat.
  state.read_cursor = UINT64_MAX;
  EXPECT_EQ(state.reader(), pool[UINT64_MAX % 3]);
  EXPECT_EQ(state.reader(), pool[0]);
}

}  // namespace
}  // namespace orv::daemon
