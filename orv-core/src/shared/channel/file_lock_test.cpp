// The shared flock steps on a real lock file.
#include "channel/file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::channel {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, TwoOpensOfOneFileExcludeEachOtherUntilUnlock) {
  orv::testing::TempDir dir;
  const auto path = dir.path() / "x.lock";
  EXPECT_FALSE(lock_held(path));  // a missing file is not held, nor made
  EXPECT_FALSE(std::filesystem::exists(path));

  const int first = open_lock_file(path);
  ASSERT_GE(first, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lock_exclusive(first, 0ms), 0);
  EXPECT_TRUE(lock_held(path));

  const int second = open_lock_file(path);
  ASSERT_GE(second, 0);
  // A zero wait is a single try, so this returns at once; the 50 ms call below tries again every 5
  // ms and gives up only when its wait is over.
  EXPECT_EQ(lock_exclusive(second, 0ms), EWOULDBLOCK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_exclusive(second, 50ms, 5ms), EWOULDBLOCK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  unlock(first);
  EXPECT_EQ(lock_exclusive(second, 0ms), 0);
  ::close(second);  // closing drops the lock
  // `first` is still open here but was unlocked above, so an open descriptor alone does not count
  // as held; the last lock was `second`'s, and the close ended it.
  EXPECT_FALSE(lock_held(path));
  ::close(first);
}

TEST(FileLock, ALinkIsNeverOpened) {
  orv::testing::TempDir dir;
  const auto target = dir.path() / "target";
  const auto link = dir.path() / "link.lock";
  // The link points at nothing: an open that followed it with creation would make `target`, which
  // the last check would then find.
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(open_lock_file(link), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace orv::channel
