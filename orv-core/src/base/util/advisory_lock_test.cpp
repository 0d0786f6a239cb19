// The advisory lock across processes: a forked holder, the wait's time
// limit, the one try, the blocking wait, and the kernel dropping the lock of
// a holder that ends.
#include "util/advisory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process that takes the lock at `path`, says so on a pipe, holds it
// for `hold` and then exits (which must free it).
pid_t forked_holder(const fs::path& path, std::chrono::milliseconds hold) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = lock_exclusively(path, 0ms);
    if (!lock) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    std::this_thread::sleep_for(hold);
    ::_exit(0);  // no release: the exit frees it
  }
  ::close(ready[1]);
  char byte = 0;
  const bool took = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return took ? pid : -1;
}

class AdvisoryLockAcrossProcesses : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  orv::testing::TempDir dir_;
  fs::path path_ = dir_.path() / ".thing.lock";
  pid_t child_ = -1;
};

TEST_F(AdvisoryLockAcrossProcesses, AWaitEndsAtItsLimitWhileAnotherProcessHolds) {
  child_ = forked_holder(path_, 60s);
  ASSERT_GT(child_, 0);
  EXPECT_TRUE(advisory_lock_held(path_));

  const auto start = std::chrono::steady_clock::now();
  auto once = lock_exclusively(path_, 0ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().code(), EWOULDBLOCK);

  const auto before = std::chrono::steady_clock::now();
  auto waited = lock_exclusively(path_, 300ms);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().chain(),
            "timed out after 300ms waiting for the lock at " + path_.string());
  EXPECT_EQ(waited.error().code(), EWOULDBLOCK);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 800ms);
}

TEST_F(AdvisoryLockAcrossProcesses, AHolderThatExitsFreesTheLockForAWaiter) {
  child_ = forked_holder(path_, 200ms);
  ASSERT_GT(child_, 0);
  // Within the wait: taken once the holder has exited, not at the limit.
  const auto start = std::chrono::steady_clock::now();
  auto lock = lock_exclusively(path_, 5s);
  ASSERT_TRUE(lock) << lock.error().chain();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(fs::exists(path_));

  // A killed holder frees it too, for a wait without limit.
  lock->release();
  EXPECT_FALSE(advisory_lock_held(path_));
  ::waitpid(child_, nullptr, 0);
  child_ = forked_holder(path_, 60s);
  ASSERT_GT(child_, 0);
  std::thread killer([pid = child_] {
    std::this_thread::sleep_for(100ms);
    ::kill(pid, SIGKILL);
  });
  auto blocking = lock_exclusively(path_, kWaitForever);
  killer.join();
  ASSERT_TRUE(blocking) << blocking.error().chain();
  EXPECT_TRUE(blocking->held());
}

TEST(AdvisoryLock, TheFileIs0600AndStaysAndTwoOpensInOneProcessExcludeEachOther) {
  orv::testing::TempDir dir;
  const fs::path path = dir.path() / "x.lock";
  EXPECT_FALSE(advisory_lock_held(path));
  EXPECT_FALSE(fs::exists(path));  // the probe creates nothing
  ::umask(0);
  auto first = lock_exclusively(path, 0ms);
  ::umask(022);
  ASSERT_TRUE(first) << first.error().chain();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(::fcntl(first->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(lock_exclusively(path, 0ms));
  first->release();
  EXPECT_EQ(first->fd(), -1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(lock_exclusively(path, 0ms));
}

TEST(AdvisoryLock, OpenFailuresCarryTheSystemsReason) {
  orv::testing::TempDir dir;
  const fs::path missing = dir.path() / "absent" / "x.lock";
  auto r = lock_exclusively(missing, 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "open lock file " + missing.string() + ": No such file or directory");
  EXPECT_EQ(r.error().code(), ENOENT);
}

}  // namespace
}  // namespace orv::util
