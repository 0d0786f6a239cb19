/*
 * Exercises the flush lock on real files in temporary folders, changing file times and contents by
 * hand to stand in for elapsed time and other holders. The cases cover the life of the file, the
 * staleness limit, a folder that does not exist and the background refresh. The refresh case
 * sleeps for real, since a thread does that work.
 */
#include "memory_flush/flush_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::read_file;
using orv::testing::TempDir;

std::string pid_text() { return std::to_string(::getpid()); }

// Uses the same file clock the lock compares against; a negative age puts the time in the future.
void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(FlushLock, HoldsThePidWhileHeldAndIsGoneAfter) {
  TempDir dir;
  const fs::path path = flush_lock_path(dir.path());
  EXPECT_EQ(path, dir.path() / ".flush_lock");
  {
    auto lock = FlushLock::acquire(path);
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_file(path), pid_text());
    // The file names this very process, which never counts as gone, and it is fresh, so the second
    // attempt is refused.
    auto second = FlushLock::acquire(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), LockRefusal::held);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(FlushLock::acquire(path));
}

TEST(FlushLock, AgeDecidesInWholeSecondsFrom120) {
  struct Case {
    std::chrono::seconds age;  // negative: in the future
    bool taken;
  } cases[] = {{119s, false}, {120s, true},  {121s, true},
               {3600s, true}, {-60s, false}, {0s, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.write(".flush_lock", "424242");
    age_file(path, c.age);
    auto lock = FlushLock::acquire(path);
    EXPECT_EQ(lock.has_value(), c.taken) << c.age.count();
    EXPECT_EQ(read_file(path), c.taken ? pid_text() : "424242") << c.age.count();
    if (!lock) {
      EXPECT_EQ(lock.error(), LockRefusal::held);
    }
  }
  const auto now = fs::file_time_type::clock::now();
  // Age is cut to whole seconds: 119.999 s becomes 119 and is not yet stale.
  EXPECT_FALSE(flush_lock_stale(now - 120s + 1ms, now));
  EXPECT_TRUE(flush_lock_stale(now - 120s, now));
}

TEST(FlushLock, MissingFolderIsALostRace) {
  TempDir dir;
  // Creation fails, the unreadable file time counts as takeable, and the second creation fails
  // too, which is reported as a lost race.
  auto lock = FlushLock::acquire(dir.path() / "no-such" / ".flush_lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), LockRefusal::lost_race);
}

TEST(FlushLock, RefreshKeepsTheFileYoungAndLeavesAnotherHoldersFileAlone) {
  TempDir dir;
  const fs::path path = flush_lock_path(dir.path());
  auto lock = FlushLock::acquire(path, 100ms);
  ASSERT_TRUE(lock);
  // 200 s is past the 120 s limit, so only a refresh can make the file young again; 400 ms leaves
  // room for several at 100 ms each.
  age_file(path, 200s);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(flush_lock_stale(fs::last_write_time(path), fs::file_time_type::clock::now()));

  // Another pass took the lock over: its file is neither refreshed nor
  // removed by this one.
  dir.write(".flush_lock", "999999");
  age_file(path, 200s);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(flush_lock_stale(fs::last_write_time(path), fs::file_time_type::clock::now()));
  // Release joins the refresher first, then deletes the file only if it still holds this process's
  // id.
  lock->release();
  EXPECT_EQ(read_file(path), "999999");
}

}  // namespace
}  // namespace orv::memory_flush
