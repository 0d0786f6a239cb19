#include "memory_flush/flush_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::read_file;
using orv::testing::TempDir;

std::string pid_text() { return std::to_string(::getpid()); }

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
    auto second = FlushLock::acquire(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), LockRefusal::held);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(FlushLock::acquire(path));
}

// The holder here is this process (another thread's pass), which is alive,
// so its file's age decides.
TEST(FlushLock, AgeDecidesInWholeSecondsFrom120) {
  struct Case {
    std::chrono::seconds age;  // negative: in the future
    bool taken;
  } cases[] = {{119s, false}, {120s, true},  {121s, true},
               {3600s, true}, {-60s, false}, {0s, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.write(".flush_lock", pid_text());
    age_file(path, c.age);
    auto lock = FlushLock::acquire(path);
    EXPECT_EQ(lock.has_value(), c.taken) << c.age.count();
    if (!lock) {
      EXPECT_EQ(lock.error(), LockRefusal::held);
    }
  }
  const auto now = fs::file_time_type::clock::now();
  EXPECT_FALSE(flush_lock_stale(now - 120s + 1ms, now));
  EXPECT_TRUE(flush_lock_stale(now - 120s, now));
}

// A `sleep` child (another program than this one) that waits until it is
// killed, as `uid` when given (root only).
pid_t waiting_child(std::optional<uid_t> uid = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid && (::setresgid(*uid, *uid, *uid) != 0 || ::setresuid(*uid, *uid, *uid) != 0)) ::_exit(1);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  // Until it runs `sleep` (its credentials set before that).
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep") break;
    std::this_thread::sleep_for(10ms);
  }
  return pid;
}

void end_child(pid_t pid, bool reap = true) {
  ::kill(pid, SIGKILL);
  if (reap) {
    ::waitpid(pid, nullptr, 0);
  } else {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
}

// A fresh lock file whose holder cannot be working a pass is taken at once;
// one of this process, or without a readable id, waits for its time.
TEST(FlushLock, AHolderThatCannotBeWorkingIsTakenOverAtOnce) {
  const pid_t dead = waiting_child();
  end_child(dead);
  const pid_t zombie = waiting_child();
  end_child(zombie, false);
  const pid_t other_program = waiting_child();
  std::optional<pid_t> other_user;
  if (::geteuid() == 0) other_user = waiting_child(54321);

  struct Case {
    std::string label, holder;
    bool taken;
  };
  std::vector<Case> cases = {
      {"no such process", std::to_string(dead), true},
      {"a zombie", std::to_string(zombie), true},
      {"another program", std::to_string(other_program), true},
      {"this process", pid_text(), false},
      {"no id yet", "", false},
      {"not an id", "pid 12", false},
  };
  if (other_user) cases.push_back({"another user's process", std::to_string(*other_user), true});
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.write(".flush_lock", c.holder);
    auto lock = FlushLock::acquire(path);
    EXPECT_EQ(lock.has_value(), c.taken) << c.label;
    EXPECT_EQ(read_file(path), c.taken ? pid_text() : c.holder) << c.label;
    if (!lock) {
      EXPECT_EQ(lock.error(), LockRefusal::held) << c.label;
    }
  }
  ::waitpid(zombie, nullptr, 0);
  end_child(other_program);
  if (other_user) end_child(*other_user);
}

TEST(FlushLock, MissingFolderIsALostRace) {
  TempDir dir;
  auto lock = FlushLock::acquire(dir.path() / "no-such" / ".flush_lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), LockRefusal::lost_race);
}

TEST(FlushLock, RefreshKeepsTheFileYoungAndLeavesAnotherHoldersFileAlone) {
  TempDir dir;
  const fs::path path = flush_lock_path(dir.path());
  auto lock = FlushLock::acquire(path, 100ms);
  ASSERT_TRUE(lock);
  age_file(path, 200s);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(flush_lock_stale(fs::last_write_time(path), fs::file_time_type::clock::now()));

  // Another pass took the lock over: its file is neither refreshed nor
  // removed by this one.
  dir.write(".flush_lock", "999999");
  // A refresh that read the file just before it changed hands may still
  // land: let one period pass before the file is aged.
  std::this_thread::sleep_for(300ms);
  age_file(path, 200s);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(flush_lock_stale(fs::last_write_time(path), fs::file_time_type::clock::now()));
  lock->release();
  EXPECT_EQ(read_file(path), "999999");
}

}  // namespace
}  // namespace orv::memory_flush
