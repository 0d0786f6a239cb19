// The process readers that locks and `daemon stop` judge a pid by: running
// or not (a zombie is not), and which program file it runs.
#include "process/proc_stat.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace orv::process
