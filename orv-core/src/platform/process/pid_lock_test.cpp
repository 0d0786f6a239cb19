// The pid-file lock on a real folder: contents, waiting, time-out, stale
// takeover, and release that never deletes another holder's file.
#include "process/pid_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace orv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the lock against real files in a fresh temporary folder for each test. A foreign
// holder is faked by planting a file and back-dating its modification time, so staleness is tested
// without waiting for it. The tests then acquire through the shared options, which each one
// adjusts before the call, and check the file's content or existence, the error text and the time
// taken. With the fixture's settings a file turns stale at 31 s and a taker gives up after 300 ms.
class PidLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = dir_ / ".thing.lock";
    options_.name = "thing";
    options_.log_prefix = "[thing]";
    options_.timeout = 300ms;
    // The task ledger's settings.
    options_.stale_at = 31s;
    options_.line_break = true;
  }

  // A lock file left by someone else, last changed `age` ago.
  void plant(std::chrono::seconds age) {
    // The temporary stream closes at the end of this statement, so its write lands before the time
    // is set below; a later flush would make the file young again.
    std::ofstream(lock_) << "99999\n";
    fs::last_write_time(lock_, fs::file_time_type::clock::now() - age);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  orv::testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  fs::path dir_ = tmp_.path();
  fs::path lock_;
  PidLockOptions options_;
};

TEST_F(PidLockTest, HolderWritesItsPidAndReleaseDeletes) {
  {
    auto held = acquire_pid_lock(lock_, options_);
    ASSERT_TRUE(held) << held.error().chain();
    EXPECT_EQ(held->path(), lock_);
    EXPECT_EQ(slurp(lock_), std::to_string(::getpid()) + "\n");
    PidLock moved = std::move(*held);
    // The Result still contains a PidLock, only an emptied one, so this call is valid and must
    // leave the file to its new owner.
    held->release();  // the moved-from value holds nothing
    EXPECT_TRUE(fs::exists(lock_));
  }
  EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(PidLockTest, LiveLockTimesOutAfterTheDeadline) {
  // Ten seconds is below the 31 s limit, and take_over_gone is off, so it does not matter whether
  // a process 99999 exists.
  plant(10s);
  const auto start = std::chrono::steady_clock::now();
  options_.timeout = 1s;
  auto r = acquire_pid_lock(lock_, options_);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timed out after 1s waiting for thing lock at " + lock_.string());
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(slurp(lock_), "99999\n");  // untouched
}

TEST_F(PidLockTest, StaleLockIsRemovedAndTakenAtOnce) {
  plant(31s);
  // A long poll: a stale lock taken only after one sleep would show as a
  // wait of 5 s, far above what a loaded machine adds to an immediate take.
  options_.poll = 5s;
  options_.timeout = 20s;
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  auto r = acquire_pid_lock(lock_, options_);
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(err, "[thing] stale lock (age 31s) \u2014 removing\n");
  EXPECT_LT(waited, 4s);
  EXPECT_EQ(slurp(lock_), std::to_string(::getpid()) + "\n");
}

TEST_F(PidLockTest, ThirtySecondsIsNotYetStaleNorIsAFutureTime) {
  // Subtracting -120s puts the file's time two minutes ahead. The 30 s file ages only to about
  // 30.3 s during the 300 ms wait, so it does not turn stale midway.
  for (auto age : {30s, -120s}) {
    plant(age);
    auto r = acquire_pid_lock(lock_, options_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("timed out"), std::string::npos);
    fs::remove(lock_);
  }
}

TEST_F(PidLockTest, WaiterGetsTheLockWhenTheHolderLetsGo) {
  auto first = acquire_pid_lock(lock_, options_);
  ASSERT_TRUE(first);
  std::thread holder([&] {
    std::this_thread::sleep_for(150ms);
    first->release();
  });
  options_.timeout = 3s;
  auto second = acquire_pid_lock(lock_, options_);
  // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
  // joinable thread ends the program.
  holder.join();
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_TRUE(fs::exists(lock_));
}

TEST_F(PidLockTest, ReleaseAfterATakeoverLeavesTheNewHoldersFile) {
  auto slow = acquire_pid_lock(lock_, options_);
  ASSERT_TRUE(slow);
  // Ages the file past 31 s while its holder still believes it has the lock.
  fs::last_write_time(lock_, fs::file_time_type::clock::now() - 60s);
  ::testing::internal::CaptureStderr();
  auto next = acquire_pid_lock(lock_, options_);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(next);
  // Both locks belong to this process, so the id in the file matches either way; only the check
  // that it is the same file can protect the new one.
  slow->release();
  EXPECT_TRUE(fs::exists(lock_));
  next->release();
  EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(PidLockTest, MissingFolderFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  auto r = acquire_pid_lock(dir_ / "absent" / "x.lock", options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "create lock file " + (dir_ / "absent" / "x.lock").string() +
                                   ": No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
}  // namespace orv::process
