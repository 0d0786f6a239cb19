// The detached start from a process that holds more than it should hand
// on: a descriptor from 9 up and a pipe without close-on-exec, SIGUSR1 ignored
// and SIGUSR2 blocked. The child, read from /proc, has none of it.
#include "channel/detached_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/leaky_caller.h"
#include "support/temp_dir.h"

namespace orv::channel {
namespace {

namespace fs = std::filesystem;
using orv::testing::held_state;
using orv::testing::signal_bit;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This process holding what a careless caller holds, for the scope.
struct LeakyState {
  int held = -1;
  int pipe_fds[2] = {-1, -1};
  struct sigaction before_usr1 {};
  sigset_t before_mask{};
  explicit LeakyState(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    // 9 or above: a descriptor this binary already uses is left alone.
    held = ::fcntl(fd, F_DUPFD, 9);
    ::close(fd);
    EXPECT_EQ(::pipe(pipe_fds), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR1, &ignore, &before_usr1);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &before_mask);
  }
  ~LeakyState() {
    ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
    ::sigaction(SIGUSR1, &before_usr1, nullptr);
    for (int fd : {held, pipe_fds[0], pipe_fds[1]})
      if (fd >= 0) ::close(fd);
  }
};

// Until `pid` runs `sleep` (the shell before it has exec'd) and waits in
// its sleep call, at most 10 s. Before that call, sleep's own start-up may
// still hold a locale file open.
bool wait_for_sleep(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 500; ++i) {
    if (read_file(proc / "cmdline").starts_with("sleep")) {
      const long call = std::strtol(read_file(proc / "syscall").c_str(), nullptr, 10);
      if (call == SYS_clock_nanosleep || call == SYS_nanosleep) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The child as /proc shows it, for a failure's message: its command line,
// its run state and parent, and its descriptors.
std::string snapshot(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::string cmdline = read_file(proc / "cmdline");
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  std::string out = "pid " + std::to_string(pid) + " runs [" + cmdline + "]";
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("State:") || line.starts_with("PPid:")) out += "; " + line;
  if (auto state = held_state(pid))
    for (const auto& [fd, target] : state->fds) out += "; fd " + std::to_string(fd) + " -> " + target;
  return out;
}

void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

TEST(DetachedLaunch, ChildHoldsNothingOfItsCaller) {
  orv::testing::TempDir dir;
  const fs::path out = dir.path() / "out.log";
  const fs::path err = dir.path() / "err.log";
  ::setenv("ORV_DETACHED_PROBE", "inherited", 1);
  ::setenv("ORV_DETACHED_KEPT", "kept", 1);
  pid_t pid = -1;
  {
    LeakyState leaky(dir.path() / "held");
    ASSERT_GE(leaky.held, 9);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    auto started = launch_detached(DetachedLaunch{
        .argv = {"/bin/sh", "-c",
                 "echo \"$ORV_DETACHED_PROBE $ORV_DETACHED_KEPT $PWD\"; echo to-err >&2; "
                 "exec sleep 30"},
        .cwd = dir.path(),
        .out_fd = out_fd,
        .err_fd = err_fd,
        .env = {"ORV_DETACHED_PROBE=given"}});
    ::close(out_fd);
    ::close(err_fd);
    ASSERT_TRUE(started) << std::strerror(started.error());
    pid = *started;
  }
  ::unsetenv("ORV_DETACHED_PROBE");
  ::unsetenv("ORV_DETACHED_KEPT");
  ASSERT_TRUE(wait_for_sleep(pid)) << snapshot(pid);
  auto state = held_state(pid);
  SCOPED_TRACE(snapshot(pid));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->ignored & signal_bit(SIGUSR1), 0u);
  EXPECT_EQ(state->blocked, 0u);
  EXPECT_EQ(state->numbers(), (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(state->fds.size(), 3u);
  EXPECT_EQ(state->fds[0].second, "/dev/null");
  EXPECT_EQ(state->fds[1].second, out.string());
  EXPECT_EQ(state->fds[2].second, err.string());
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(read_file(out), "given kept " + dir.path().string() + "\n");
  EXPECT_EQ(read_file(err), "to-err\n");
  end_child(pid);
}

TEST(DetachedLaunch, NullDevicesAndAProgramFromPath) {
  auto started = launch_detached(DetachedLaunch{.argv = {"sleep", "30"}, .search_path = true});
  ASSERT_TRUE(started) << std::strerror(started.error());
  ASSERT_TRUE(wait_for_sleep(*started)) << snapshot(*started);
  auto state = held_state(*started);
  SCOPED_TRACE(snapshot(*started));
  ASSERT_TRUE(state);
  ASSERT_EQ(state->fds.size(), 3u);
  for (const auto& [fd, target] : state->fds) EXPECT_EQ(target, "/dev/null") << fd;
  end_child(*started);
}

TEST(DetachedLaunch, FailedStartsAnswerTheirErrno) {
  struct Case {
    DetachedLaunch launch;
    int error;
  } cases[] = {
      {DetachedLaunch{}, EINVAL},
      {DetachedLaunch{.argv = {"/nonexistent/orv-program"}}, ENOENT},
      {DetachedLaunch{.argv = {"orv-no-such-program-on-path"}, .search_path = true}, ENOENT},
      {DetachedLaunch{.argv = {"/bin/true"}, .cwd = "/nonexistent/folder"}, ENOENT},
  };
  for (const Case& c : cases) {
    auto started = launch_detached(c.launch);
    ASSERT_FALSE(started) << (c.launch.argv.empty() ? "" : c.launch.argv[0]);
    EXPECT_EQ(started.error(), c.error);
  }
}

}  // namespace
}  // namespace orv::channel
