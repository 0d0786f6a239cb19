// The one-second validation run, with real programs: what it prints for each
// outcome, and that it leaves no process behind.
#include "server_install/validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "project/output.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::zombie_children;

// Runs validate_launch on real programs under the fixed name "srv" and keeps what it printed in
// `out_`.
class Validation : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ORV_PROJECT_PATH", dir_.path().c_str()); }
  // The 300 ms default replaces the installer's one second to keep the tests short.
  Result<void> validate(const LaunchCommand& launch, std::chrono::milliseconds grace = 300ms) {
    ::testing::internal::CaptureStdout();
    auto r = validate_launch(launch, "srv", grace);
    // Has to come before the capture is read, or buffered lines would be lost from `out_`.
    project::flush_stdout();
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
  std::string out_;
};

TEST_F(Validation, EachOutcomePrintsItsLine) {
  struct Case {
    LaunchCommand launch;
    std::string out;
    // Long enough for the program to end even on a loaded machine.
    std::chrono::milliseconds grace = 500ms;
  };
  // Between them the cases reach each way out: a clean exit, a non-zero exit, death by signal, a
  // program still running when the grace ends, and the two skips. `sleep 30` far outlasts its 500
  // ms, so it is killed and still counts as validated.
  const Case cases[] = {
      {{"true", {}}, "✅ Validating installation...\n✅ Installation validated for: srv\n"},
      {{"sh", {"-c", "exit 1"}},
       "✅ Validating installation...\n⚠️  Server exited with status: exit status: 1\n"},
      {{"sh", {"-c", "kill -9 $$"}},
       "✅ Validating installation...\n⚠️  Server exited with status: signal: 9\n"},
      {{"sleep", {"30"}}, "✅ Validating installation...\n✅ Installation validated for: srv\n"},
      {{"npx", {"--yes", "x"}},
       "✅ Validating installation...\n✅ NPM package installed (skipping runtime validation)\n"},
      {{"python", {"-m", "x"}},
       "✅ Validating installation...\n✅ PyPI package installed (skipping runtime validation)\n"},
      // Only "python" with "-m" first of two or more is skipped.
      {{"python3", {"-m", "no_such_module_here"}},
       "✅ Validating installation...\n⚠️  Server exited with status: exit status: 1\n",
       3s},
  };
  for (const auto& c : cases) {
    // Every case must succeed, even `exit 1` and `kill -9`: a bad exit only changes the printed
    // line.
    ASSERT_TRUE(validate(c.launch, c.grace)) << c.launch.command;
    EXPECT_EQ(out_, c.out) << c.launch.command;
  }
}

TEST_F(Validation, RunningServerIsKilledWithWhatItStartedAndReaped) {
  const fs::path pid_file = dir_.path() / "grandchild.pid";
  // The shell puts `sleep` in the background, writes its pid (`$!`) to the file and then waits, so
  // both are alive when the 500 ms end. Killing the shell alone would leave the `sleep` running.
  auto r = validate({"sh", {"-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"}}, 500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(out_, "✅ Validating installation...\n✅ Installation validated for: srv\n");
  std::ifstream in(pid_file);
  std::uint32_t grandchild = 0;
  in >> grandchild;
  // Stays 0 when the file is missing or holds no number, so this stops the test before it looks
  // for a meaningless pid.
  ASSERT_GT(grandchild, 0u);
  // Given up to two seconds because the grandchild is not a child of this process: validate_launch
  // cannot wait for it, and it may vanish a little after the kill.
  EXPECT_TRUE(testing::gone_within(grandchild, 2s));
  // Reaped: no child of this process is left, not even a zombie.
  EXPECT_TRUE(testing::live_children("sleep").empty());
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(Validation, ProgramThatCannotStartFailsTheInstallation) {
  // The start error returns before the grace period, so nothing is waited for here.
  auto r = validate({"no-such-program-anywhere", {}});
  ASSERT_FALSE(r);
  // The error has to name the program, so that a user can see what could not be started.
  EXPECT_NE(r.error().chain().find("no-such-program-anywhere"), std::string::npos);
}

}  // namespace
}  // namespace orv::server_install
