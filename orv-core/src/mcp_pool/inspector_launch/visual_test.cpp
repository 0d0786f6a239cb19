// The visual inspector against a fake npm first on PATH: what it is started
// with, its record and log, the one that exits at once, the clean-up that
// ends only the recorded process tree. The port search is tried end to end
// (tests/inspector_commands_test.cpp), the one test that holds those ports.
#include "inspector_launch/visual.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "db/database.h"
#include "process/children.h"
#include "process/spawn.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/temp_dir.h"

namespace orv::inspector_launch {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;

// Runs the real start and clean-up against a fake npm found first on PATH. One temporary directory
// serves as the install root, with `inspector` inside it, and holds the `.orv` state folder. The
// pid file there links the steps: start_for_server writes it, the tests read it, and TearDown uses
// it to end what is left.
class VisualInspectorTest : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; this macro makes it end
    // this one too.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    const std::string path = std::string(ORV_TEST_FIXTURES_DIR) + "/fake_node:" + std::getenv("PATH");
    env_.set("PATH", path.c_str());
    env_.set("FAKE_NPM_LOG", (home_dir_.path() / "npm.log").c_str());
    env_.set("FAKE_NPM_EXIT", nullptr);
    env_.set("DEBUG", nullptr);
    // The child is started with this folder as its working directory, so it must exist before any
    // start.
    fs::create_directories(home_dir_.path() / "inspector");
    // The `.orv` folder is only named here. start_for_server creates it, and tests that write a
    // pid file first must create it themselves.
    home_ = {home_dir_.path(), home_dir_.path() / ".orv"};
  }
  void TearDown() override {
    // Whatever a failed expectation left running.
    if (auto pid = recorded_pid()) process::kill_tree_of(*pid);
  }
  // Reads the first number of the file. After a clean-up the file is gone, so the result is empty
  // and TearDown kills nothing.
  std::optional<std::uint32_t> recorded_pid() const {
    std::ifstream in(home_.state_dir / "inspector.pid");
    std::uint32_t pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
  }

  orv::testing::TempDir home_dir_;
  orv::testing::EnvGuard env_;
  InspectorHome home_;
};

TEST_F(VisualInspectorTest, StartsNpmDevInTheInspectorFolderRecordsItAndCleanupEndsOnlyIt) {
  add("weather", "node", {"w.js"});
  auto config = config_from_database(*db_);
  ASSERT_TRUE(config);
  // The call returns only after its 2 s wait, so the fake npm has had that long to write its log
  // and output before the checks below.
  ASSERT_TRUE(start_for_server(*config, "weather", 6275, home_)) << "start";

  // The port must arrive both as an argument and as PORT, and the working directory must be the
  // `inspector` folder.
  EXPECT_EQ(read_file(home_dir_.path() / "npm.log"), "[dev][--port][6275]\ncwd=" +
                                                         (home_dir_.path() / "inspector").string() +
                                                         "\nPORT=6275\nFORCE_COLOR=0\n");
  const auto pid = recorded_pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(orv::testing::process_alive(*pid));
  std::uint32_t recorded = 0;
  std::uint64_t ticks = 0;
  std::ifstream(home_.state_dir / "inspector.pid") >> recorded >> ticks;
  // Compares an optional with a number, so a process that has already ended, which gives an empty
  // optional, fails here too.
  EXPECT_EQ(process_start_ticks(*pid), ticks);
  // Its output goes to the log, nowhere else.
  const fs::path log = home_.state_dir / "logs" / "inspector.log";
  // Both streams land in one file, in the order written, because the shell points standard error
  // at the same open log.
  EXPECT_EQ(read_file(log), "fake inspector output\nfake inspector diagnostics\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An unrelated program beside it survives the clean-up.
  process::SpawnOptions bystander;
  // A child of the test and not of the inspector, so it lies outside the recorded tree.
  bystander.argv = {"sleep", "30"};
  bystander.in = process::Stdio::null;
  auto other = process::spawn(bystander);
  ASSERT_TRUE(other);
  cleanup(home_);
  EXPECT_TRUE(orv::testing::gone_within(*pid, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(fs::exists(home_.state_dir / "inspector.pid"));
  EXPECT_TRUE(orv::testing::process_alive(static_cast<std::uint32_t>(other->pid())));
  other->kill();
  (void)other->wait();
}

// A second start keeps the first on record, so one clean-up ends both;
// lines of inspectors that no longer run are dropped at the next start.
TEST_F(VisualInspectorTest, EveryRunningInspectorStaysOnRecordUntilTheCleanup) {
  fs::create_directories(home_.state_dir);
  const auto self = static_cast<std::uint32_t>(::getpid());
  // The test's own pid with a start time one tick too high: the pid is alive, but the line must
  // count as stale. The first start has to drop it, or the count below would be 3.
  std::ofstream(home_.state_dir / "inspector.pid") << self << " " << (*process_start_ticks(self) + 1) << "\n";
  auto config = config_from_database(*db_);
  ASSERT_TRUE(config);
  ASSERT_TRUE(start_for_server(*config, "weather", 7021, home_));
  ASSERT_TRUE(start_for_server(*config, "weather", 7022, home_));
  std::vector<std::uint32_t> pids;
  std::ifstream in(home_.state_dir / "inspector.pid");
  std::uint32_t pid = 0;
  std::uint64_t ticks = 0;
  // Line ends count as white space for >>, so the loop takes one pid and start time per line until
  // the file ends.
  while (in >> pid >> ticks) {
    EXPECT_EQ(process_start_ticks(pid), ticks);
    pids.push_back(pid);
  }
  ASSERT_EQ(pids.size(), 2u);
  for (const auto p : pids) EXPECT_TRUE(orv::testing::process_alive(p));
  cleanup(home_);
  for (const auto p : pids) EXPECT_TRUE(orv::testing::gone_within(p, std::chrono::milliseconds(2000))) << p;
  EXPECT_FALSE(fs::exists(home_.state_dir / "inspector.pid"));
}

TEST_F(VisualInspectorTest, WithoutAPortTheUiPortIs3000) {
  // The database holds no servers here, which is enough, because the start takes only the server
  // count from the config.
  auto config = config_from_database(*db_);
  ASSERT_TRUE(config);
  ASSERT_TRUE(start_for_server(*config, "weather", std::nullopt, home_));
  // The first line is "[dev]" alone: without a port no --port is passed, while PORT still carries
  // 3000.
  EXPECT_EQ(read_file(home_dir_.path() / "npm.log"),
            "[dev]\ncwd=" + (home_dir_.path() / "inspector").string() + "\nPORT=3000\nFORCE_COLOR=0\n");
  cleanup(home_);
}

TEST_F(VisualInspectorTest, ExitsAtOnceWithZeroSucceedsOtherwiseFails) {
  auto config = config_from_database(*db_);
  ASSERT_TRUE(config);
  // The fake npm exits at once with this code, well inside the 2 s wait, so both calls reach the
  // branches for an ended process.
  env_.set("FAKE_NPM_EXIT", "0");
  EXPECT_TRUE(start_for_server(*config, "weather", 6276, home_));
  env_.set("FAKE_NPM_EXIT", "1");
  auto failed = start_for_server(*config, "weather", 6276, home_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Lodestar Inspector failed to start for server: weather");
  // Neither the exit with 0 nor the one with 1 may leave a record behind.
  EXPECT_FALSE(fs::exists(home_.state_dir / "inspector.pid"));
}

TEST_F(VisualInspectorTest, CleanupLeavesAProcessWhoseStartTimeDiffersFromTheRecord) {
  process::SpawnOptions options;
  // Outlasts the test, yet ends by itself after 30 s if an assertion leaves early.
  options.argv = {"sleep", "30"};
  options.in = process::Stdio::null;
  auto other = process::spawn(options);
  ASSERT_TRUE(other);
  const auto pid = static_cast<std::uint32_t>(other->pid());
  const auto ticks = process_start_ticks(pid);
  ASSERT_TRUE(ticks);
  fs::create_directories(home_.state_dir);
  // The same pid, started at another time: a recycled id.
  std::ofstream(home_.state_dir / "inspector.pid") << pid << " " << (*ticks + 1) << "\n";
  cleanup(home_);
  EXPECT_TRUE(orv::testing::process_alive(pid));
  // The line was skipped and its process spared, yet the file still goes, since the clean-up
  // removes it whether or not a line matched.
  EXPECT_FALSE(fs::exists(home_.state_dir / "inspector.pid"));
  other->kill();
  (void)other->wait();
}

}  // namespace
}  // namespace orv::inspector_launch
