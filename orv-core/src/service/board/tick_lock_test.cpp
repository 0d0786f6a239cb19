// The pass lock beside board.db: one holder per pass name and board file,
// a bounded wait that names the file, and release on drop.
#include "board/tick_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace orv::board {
namespace {

using namespace std::chrono_literals;

TEST(TickLock, OneHolderPerPassAndBoardFileWithABoundedWait) {
  orv::testing::TempDir dir;
  const auto board = dir.path() / "board.db";
  EXPECT_EQ(tick_lock_path(board, "dispatch"), dir.path() / "board.db.dispatch.lock");

  auto first = acquire_tick_lock(board, "dispatch", 0ms);
  ASSERT_TRUE(first) << first.error().chain();
  struct stat st{};
  ASSERT_EQ(::stat(first->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another pass name and another board file are other locks.
  EXPECT_TRUE(acquire_tick_lock(board, "notifier", 0ms));
  EXPECT_TRUE(acquire_tick_lock(dir.path() / "other.db", "dispatch", 0ms));

  const auto started = std::chrono::steady_clock::now();
  auto second = acquire_tick_lock(board, "dispatch", 150ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "another board dispatch pass holds " + (dir.path() / "board.db.dispatch.lock").string() +
                "; gave up after 0 s");
  EXPECT_GE(waited, 150ms);

  // A waiter gets the lock once the holder lets go.
  std::thread release([held = std::move(*first)]() mutable {
    std::this_thread::sleep_for(100ms);
    held.lock.release();
  });
  auto third = acquire_tick_lock(board, "dispatch", 5s);
  release.join();
  EXPECT_TRUE(third) << third.error().chain();
}

TEST(TickLock, AFolderThatCannotHoldTheFileIsNamed) {
  orv::testing::TempDir dir;
  auto lock = acquire_tick_lock(dir.path() / "missing" / "board.db", "notifier", 0ms);
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().chain().find((dir.path() / "missing" / "board.db.notifier.lock").string()),
            std::string::npos)
      << lock.error().chain();
}

}  // namespace
}  // namespace orv::board
