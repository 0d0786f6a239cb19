// The janitor lock on real files: the age and holder rules, the guard's
// own-file rule, and takers in separate processes racing for it.
#include "memory_janitor/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "support/fork_children.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace orv::memory_janitor {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempDir;
using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed instant the lock files are stamped with; ages are judged from it.
const system_clock::time_point kStamp = system_clock::time_point(seconds(1'770'000'000));

void stamp(const fs::path& path, system_clock::time_point at) {
  const auto s = std::chrono::duration_cast<seconds>(at.time_since_epoch()).count();
  const timespec times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string own_pid() { return std::to_string(::getpid()); }

TEST(JanitorLock, HolderZeroIsTheOnlyStaleHolder) {
  TempDir dir;
  const struct {
    const char* content;
    bool stale;
  } cases[] = {{"0", true}, {" 0\n", true}, {"00", true}, {"12345", false},
               {"", false},  {"pid", false}, {"-0", false}};
  for (const auto& c : cases) {
    const auto path = dir.write(".janitor_lock", c.content);
    EXPECT_EQ(lock_holder_stale(path), c.stale) << '"' << c.content << '"';
  }
  EXPECT_FALSE(lock_holder_stale(dir.path() / "missing"));
}

TEST(JanitorLock, HeldUntilSixHundredSecondsThenTakenOver) {
  const struct {
    const char* content;
    int age;  // seconds before the judging instant; negative: in the future
    bool held;
  } cases[] = {
      {"12345", 599, true}, {"12345", 600, false}, {"12345", 0, true},
      {"0", 0, false},      {"12345", -30, false}, {"not a pid", 10, true},
      {"not a pid", 601, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = lock_path(dir.path());
    dir.write(".orv/.janitor_lock", c.content);
    stamp(path, kStamp);
    auto lock = JanitorLock::acquire(path, kStamp + seconds(c.age));
    SCOPED_TRACE(std::string(c.content) + " at " + std::to_string(c.age) + "s");
    if (c.held) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().chain(), "acquire janitor lock: janitor lock held — mtime age " +
                                          std::to_string(c.age) + "s (stale at 600s)");
      EXPECT_EQ(util::read_file(path).value_or(""), c.content);  // left alone
    } else {
      ASSERT_TRUE(lock) << lock.error().chain();
      EXPECT_EQ(util::read_file(path).value_or(""), own_pid());
    }
  }
}

TEST(JanitorLock, GuardRemovesOnlyItsOwnFile) {
  TempDir dir;
  const auto path = lock_path(dir.path());  // .orv is made on the way
  {
    auto lock = JanitorLock::acquire(path);
    ASSERT_TRUE(lock) << lock.error().chain();
    EXPECT_EQ(util::read_file(path).value_or(""), own_pid());
    // A second taker in this process finds it held.
    EXPECT_FALSE(JanitorLock::acquire(path));

    // Renewal brings an old stamp to now.
    stamp(path, kStamp);
    EXPECT_TRUE(lock->renew());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, std::chrono::duration_cast<seconds>(kStamp.time_since_epoch()).count());
  }
  EXPECT_FALSE(fs::exists(path));

  // Replaced behind the holder's back (say, taken over after a long stall):
  // the holder neither renews nor removes the successor's file.
  {
    auto lock = JanitorLock::acquire(path);
    ASSERT_TRUE(lock);
    fs::remove(path);
    dir.write(".orv/.janitor_lock", "777");
    EXPECT_FALSE(lock->renew());
  }
  EXPECT_EQ(util::read_file(path).value_or(""), "777");
}

TEST(JanitorLock, CreationFailureIsWriteLockFile) {
  TempDir dir;
  dir.write(".orv", "a file where the folder should be");
  auto lock = JanitorLock::acquire(lock_path(dir.path()));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "acquire janitor lock");
  ASSERT_FALSE(lock.error().causes().empty());
  EXPECT_EQ(lock.error().causes().front(), "write lock file");
}

// Eight processes released at one moment; the winner keeps the file (it
// ends without releasing), so a late taker cannot win after an early one
// let go. Half the rounds start from a stale file that all of them judge
// at once.
TEST(JanitorLock, EightTakersOneWinnerEveryRound) {
  TempDir dir;
  const auto path = lock_path(dir.path());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ec;
    fs::remove(path, ec);
    if (round % 2 == 1) {
      dir.write(".orv/.janitor_lock", round % 4 == 1 ? "0" : "4242");
      stamp(path, kStamp);  // long past: stale by age too
    }
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i) {
      pids.push_back(orv::testing::fork_child([&] {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // returns at the parent's close
        auto lock = JanitorLock::acquire(path);
        ::_exit(lock ? 0 : 1);  // the winner's file stays behind
      }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int winners = 0;
    pid_t winner = 0;
    for (const pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) {
        ++winners;
        winner = pid;
      }
    }
    EXPECT_EQ(winners, 1);
    // The file names the winner, not the stale holder it replaced (whose
    // number a child may happen to have been given).
    EXPECT_EQ(util::read_file(path).value_or(""), std::to_string(winner));
  }
}

}  // namespace
}  // namespace orv::memory_janitor
