// The process readers that locks and `daemon stop` judge a pid by: running
// or not (a zombie is not), and which program file it runs.
#include "process/proc_stat.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace orv::process {
namespace {

namespace fs = std::filesystem;

TEST(ProcessIdentity, RunningAndProgramOfThisProcessAChildAndAZombie) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(process_running(self));
  EXPECT_TRUE(runs_own_executable(self));
  ASSERT_TRUE(executable_of(self));
  EXPECT_EQ(*executable_of(self), fs::read_symlink("/proc/self/exe"));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto id = static_cast<std::uint32_t>(child);
  // Once it has exec'd, the child runs another program file.
  for (int i = 0; i < 500 && runs_own_executable(id); ++i) ::usleep(2000);
  EXPECT_TRUE(process_running(id));
  EXPECT_FALSE(runs_own_executable(id));
  ASSERT_TRUE(executable_of(id));
  EXPECT_EQ(executable_of(id)->filename(), "sleep");

  ::kill(child, SIGKILL);
  // Killed and not yet collected: a zombie, whose work is over.
  for (int i = 0; i < 500 && process_running(id); ++i) ::usleep(2000);
  EXPECT_FALSE(process_running(id));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_running(id));
  EXPECT_FALSE(executable_of(id));
}

// The cheap readers say what the stat record says: the name (spaces and
// parentheses included), the owner, and the listing; nothing once reaped.
TEST(ProcessIdentity, NameOwnerAndListingMatchTheStatRecord) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a (b) c) d", 0, 0, 0);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto id = static_cast<std::uint32_t>(child);

  EXPECT_EQ(read_comm(id), "a (b) c) d");
  ASSERT_TRUE(read_proc_stat(id));
  EXPECT_EQ(read_proc_stat(id)->comm, "a (b) c) d");
  EXPECT_EQ(owner_of(id), static_cast<std::uint32_t>(::geteuid()));
  const auto pids = list_pids();
  EXPECT_NE(std::find(pids.begin(), pids.end(), id), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<std::uint32_t>(::getpid())), pids.end());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(read_comm(id), std::nullopt);
  EXPECT_EQ(owner_of(id), std::nullopt);
}

}  // namespace
}  // namespace orv::process
