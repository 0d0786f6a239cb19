// `daemon start --background` from a caller that holds more than it should
// hand on (descriptor 9 and a pipe without close-on-exec, SIGUSR1 ignored,
// SIGUSR2 blocked): the daemon it starts, read from /proc, holds none of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/daemon_harness.h"
#include "support/leaky_caller.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DetachedStart, BackgroundDaemonHoldsNothingOfItsCaller) {
  testing::TempDir dir;
  testing::TempDir outside;
  const fs::path sock = dir.path() / ".orv/daemon.sock";
  testing::LeakyCaller caller(outside.path() / "held");
  const int status =
      caller.run({testing::orv_core_binary().string(), "daemon", "start", "--background"},
                 testing::in_project(dir.path()).env, dir.path(), outside.path() / "start.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << testing::read_file(outside.path() / "start.err");

  pid_t pid = 0;
  const bool serving = testing::wait_until(
      [&] {
        auto reply = testing::exchange_raw(sock, "{\"cmd\":\"status\"}\n", 10s);
        if (!reply || reply->find("\"ok\":true") == std::string::npos) return false;
        const std::string text = testing::read_file(dir.path() / ".orv/daemon.pid");
        if (text.empty()) return false;
        pid = std::stoi(text);
        return true;
      },
      60s);
  ASSERT_TRUE(serving) << testing::read_file(dir.path() / ".orv/system.log");
  auto held = testing::held_state(pid);
  const auto stop = testing::run_orv({"daemon", "stop"}, testing::in_project(dir.path()));
  if (stop.code != 0) ::kill(pid, SIGKILL);
  ASSERT_TRUE(held);
  // Its own descriptors (databases, sockets, logs) it opened itself.
  EXPECT_FALSE(held->holds(caller.held_target));
  EXPECT_FALSE(held->holds(caller.pipe_target));
  EXPECT_EQ(held->ignored & testing::signal_bit(SIGUSR1), 0u);
  EXPECT_EQ(held->blocked, 0u);
  EXPECT_EQ(stop.code, 0) << stop.err;
}

}  // namespace
}  // namespace orv
