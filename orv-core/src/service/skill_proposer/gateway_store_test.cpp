// Opening the gateway's file: what each open creates, allows and waits for.
#include "skill_proposer/gateway_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/gateway_trajectories.h"
#include "support/temp_dir.h"

namespace orv::skill_proposer {
namespace {

namespace fs = std::filesystem;

// The failed open must leave no empty file behind. On an existing file the SELECT shows that the
// table is there and readable, so the refused UPDATE comes from the read-only mode.
TEST(GatewayStore, ReadOnlyNeverCreatesNorWrites) {
  orv::testing::TempDir dir;
  const fs::path missing = dir.path() / "gateway.db";
  EXPECT_FALSE(open_gateway_read_only(missing));
  EXPECT_FALSE(fs::exists(missing));

  const auto file = orv::testing::make_trajectory_gateway(dir.path());
  auto ro = open_gateway_read_only(file);
  ASSERT_TRUE(ro) << ro.error().chain();
  EXPECT_TRUE(ro->execute("SELECT COUNT(*) FROM gateway_tool_trajectories"));
  EXPECT_FALSE(ro->execute("UPDATE gateway_tool_trajectories SET proposed_skill = 'x'"));
}

// The offer's and the miner's open: a missing file or folder stays missing.
TEST(GatewayStore, ExistingOpenNeverCreatesButWrites) {
  orv::testing::TempDir dir;
  // Two cases follow: first the folder itself is missing, then the folder exists and only the file
  // is missing, which is where SQLite's create flag would have made one.
  const fs::path folder = dir.path() / "MCP-servers" / "orv-console";
  EXPECT_FALSE(open_gateway_existing(folder / "gateway.db"));
  EXPECT_FALSE(fs::exists(dir.path() / "MCP-servers"));
  fs::create_directories(folder);
  EXPECT_FALSE(open_gateway_existing(folder / "gateway.db"));
  EXPECT_TRUE(fs::is_empty(folder));

  const auto file = orv::testing::make_trajectory_gateway(dir.path());
  // One default row, so that the UPDATE below has exactly one row to report as changed.
  orv::testing::add_trajectory(file, {});
  auto rw = open_gateway_existing(file);
  ASSERT_TRUE(rw) << rw.error().chain();
  auto marked = rw->execute("UPDATE gateway_tool_trajectories SET proposed_skill = 'x'");
  ASSERT_TRUE(marked) << marked.error().chain();
  EXPECT_EQ(*marked, 1);
}

TEST(GatewayStore, TheWritingOpenWaitsForTheGatewaysLockAndReadOnlyDoesNot) {
  orv::testing::TempDir dir;
  const auto file = orv::testing::make_trajectory_gateway(dir.path());
  auto gateway = orv::testing::open_trajectory_gateway(file);
  // Outside WAL mode an exclusive transaction shuts out readers as well as writers, which both
  // halves of this test rely on.
  ASSERT_TRUE(gateway.execute_batch("BEGIN EXCLUSIVE"));

  auto ro = open_gateway_read_only(file);
  ASSERT_TRUE(ro) << ro.error().chain();
  const auto started = std::chrono::steady_clock::now();
  // Opening succeeds under the lock because SQLite touches the file's content only at the first
  // statement, and that one fails at once without a busy time-out. The 500 ms bound is far below
  // the 2 s of the writing open, so a wait would show.
  EXPECT_FALSE(ro->execute("SELECT COUNT(*) FROM gateway_tool_trajectories"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

  auto existing = open_gateway_existing(file);
  ASSERT_TRUE(existing) << existing.error().chain();
  // The lock is released after 300 ms, well within the 2 s time-out, so the UPDATE starts while it
  // is held and must succeed by waiting. The main thread leaves `gateway` alone until the join.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)gateway.execute_batch("COMMIT");
  });
  auto marked = existing->execute("UPDATE gateway_tool_trajectories SET proposed_skill = 'y'");
  release.join();
  EXPECT_TRUE(marked) << marked.error().chain();
}

// The older file is made from a schema without the conversations table; both are opened read-only,
// which is enough for the lookup.
TEST(GatewayStore, ConversationsTableOfNewAndOlderFiles) {
  orv::testing::TempDir now, old;
  auto current = open_gateway_read_only(orv::testing::make_trajectory_gateway(now.path()));
  auto older = open_gateway_read_only(
      orv::testing::make_trajectory_gateway(old.path(), orv::testing::kGatewayWithoutConversations));
  ASSERT_TRUE(current && older);
  EXPECT_TRUE(has_conversations_table(*current));
  EXPECT_FALSE(has_conversations_table(*older));
}

}  // namespace
}  // namespace orv::skill_proposer
