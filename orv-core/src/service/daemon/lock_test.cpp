/*
 * Drives acquire_lock and the RoleLock it returns against real folders, real files and the
 * kernel's own flock. Each test works in a TempDir of its own and looks at the results from
 * outside: mode_of reads permission bits, and lock_free probes the lock through a separate open.
 * Contention is made in two ways, by a second acquisition in the same process and by a forked
 * child that takes the lock directly. The remaining tests cover folder permissions, a failure
 * after the lock is taken, and what an exec'd program would inherit.
 */
#include "daemon/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;
using orv::testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whether another open of the lock file can take the lock now.
bool lock_free(const fs::path& lock_path) {
  // A flock belongs to the open file, not to the process, so this fresh open conflicts even with a
  // lock held by this very process. False also covers a lock file that cannot be opened; when the
  // probe does win the lock, the close gives it back.
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(DaemonLock, CreatesTheFilesAndReleasesAllButTheLockFile) {
  TempDir dir;
  // Neither folder exists yet, so acquiring has to create the parent as well.
  const fs::path orv = dir.path() / "nested" / ".orv";
  {
    auto lock = acquire_lock(orv);
    ASSERT_TRUE(lock.has_value()) << lock.error().chain();
    EXPECT_EQ(mode_of(orv), 0700u);
    EXPECT_EQ(mode_of(orv / "daemon.lock"), 0600u);
    EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(::getpid()));
    EXPECT_EQ(lock->socket_path(), orv / "daemon.sock");
    EXPECT_FALSE(lock_free(orv / "daemon.lock"));

    // acquire_lock only names the socket path and binds nothing, so a plain file stands there for
    // release() to remove.
    dir.write("nested/.orv/daemon.sock", "");
    lock->release();
    EXPECT_FALSE(fs::exists(orv / "daemon.pid"));
    EXPECT_FALSE(fs::exists(orv / "daemon.sock"));
    EXPECT_TRUE(fs::exists(orv / "daemon.lock"));
    EXPECT_TRUE(lock_free(orv / "daemon.lock"));
  }
  // A pid file left by a daemon that was killed is overwritten.
  dir.write("nested/.orv/daemon.pid", "999999\n");
  auto again = acquire_lock(orv);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(::getpid()));
}

TEST(DaemonLock, ASecondHolderIsRefused) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  auto first = acquire_lock(orv);
  ASSERT_TRUE(first.has_value());
  // Another open file of the same lock, as a second daemon would have.
  auto second = acquire_lock(orv);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().chain(),
            "daemon already running (lock held): Resource temporarily unavailable");
  // The refused attempt leaves the holder's pid file alone.
  EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(::getpid()));
}

TEST(DaemonLock, ALockHeldByAnotherProcessIsRefusedUntilItEnds) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  fs::create_directories(orv);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child locks the file directly instead of calling acquire_lock, so no pid file is written
    // on its behalf; one found after the refusal could only come from the refused attempt.
    int fd = ::open((orv / "daemon.lock").c_str(), O_WRONLY | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // Blocks until the child holds the lock; without this wait the parent could take it first.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  auto refused = acquire_lock(orv);
  EXPECT_FALSE(refused.has_value());
  EXPECT_FALSE(fs::exists(orv / "daemon.pid"));

  // The kernel drops the lock of a killed holder.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  auto taken = acquire_lock(orv);
  EXPECT_TRUE(taken.has_value());
}

TEST(DaemonLock, AWiderProductFolderIsNarrowed) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  fs::create_directories(orv);
  ::chmod(orv.c_str(), 0755);
  // 0755 & 077 is 055, not zero, so the folder is changed to 0755 & 0700 = 0700.
  auto lock = acquire_lock(orv);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(mode_of(orv), 0700u);
}

TEST(DaemonLock, AnUnwritablePidFileFailsAndFreesTheLock) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  fs::create_directories(orv / "daemon.pid");  // a folder where the file goes
  // The pid file is written after the lock is taken, so this failure must let go of a lock already
  // held.
  auto lock = acquire_lock(orv);
  ASSERT_FALSE(lock.has_value());
  EXPECT_NE(lock.error().chain().find("daemon.pid"), std::string::npos) << lock.error().chain();
  EXPECT_TRUE(lock_free(orv / "daemon.lock"));
}

TEST(DaemonLock, TheLockDescriptorIsCloseOnExec) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  auto lock = acquire_lock(orv);
  ASSERT_TRUE(lock.has_value());
  int found = 0;
  // RoleLock does not expose its descriptor, so it is found by the target of its /proc link.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != orv / "daemon.lock") continue;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Shows that the loop did check a descriptor; with no match it would pass without testing
  // anything.
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace orv::daemon
