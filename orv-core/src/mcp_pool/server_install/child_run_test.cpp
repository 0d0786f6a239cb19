// Bounded child runs: output and status, the start failure, and a run past
// its limit killed with everything it started.
#include "server_install/child_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

using namespace std::chrono_literals;

// A child that exits with a non-zero code still counts as a successful run: the Result holds an
// Output and the code 3 is read from its status. Only a program that cannot be started gives an
// error.
TEST(ChildRun, CapturesOutputAndStatus) {
  auto out = run_limited(command_of({"sh", "-c", "echo out; echo err >&2; exit 3"}), 5s);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->status.code, 3);
  auto missing = run_limited(command_of({"no-such-program-anywhere"}), 5s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("start ")) << missing.error().message();
}

// The shell puts a sleep in the background, writes that grandchild's id to a file and waits, so
// the 1 second limit passes while both are alive.
TEST(ChildRun, RunPastItsLimitIsKilledWithItsTreeAndNamed) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  auto out = run_limited(
      command_of({"sh", "-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"}), 1s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "`sh -c sleep 30 & echo $! > " + pid_file.string() +
                                       "; wait` did not finish within 1 second and was stopped");
  // Well under the 30 second sleep, so a run that merely waited for the tree to end would fail
  // here.
  EXPECT_LT(took, 5s);
  std::ifstream in(pid_file);
  std::uint32_t grandchild = 0;
  in >> grandchild;
  // A pid file that is missing or empty leaves 0, which would make the check below meaningless.
  ASSERT_GT(grandchild, 0u);
  EXPECT_TRUE(testing::gone_within(grandchild, 2s));
}

TEST(ChildRun, InstallLimitComesFromTheEnvironment) {
  testing::EnvGuard env;
  struct Case {
    const char* value;
    std::chrono::milliseconds limit;
  };
  // 86400 is the largest value accepted. "5s" parses as 5 but leaves a tail, so it falls back to
  // 600 seconds like the others.
  const Case cases[] = {{nullptr, 600s}, {"2", 2s},     {"86400", 86400s}, {"0", 600s},
                        {"-5", 600s},    {"ten", 600s}, {"", 600s},        {"5s", 600s}};
  for (const auto& c : cases) {
    env.set("ORV_INSTALL_TIMEOUT_SECS", c.value);
    EXPECT_EQ(install_limit(), c.limit) << (c.value ? c.value : "unset");
  }
  EXPECT_EQ(probe_limit(), 10s);
}

}  // namespace
}  // namespace orv::server_install
