// The inspector verbs through the built orv-core with a fake npm first on
// PATH in a project that holds an `inspector` folder: inspector-start with
// the port search and its record, inspector-cleanup ending only the
// recorded inspector, every port of the range taken, inspect's modes, and
// inspector-restart. This is the one test that holds the inspector ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "net/port.h"
#include "process/children.h"
#include "process/spawn.h"
#include "support/live_process.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// The directory macro comes from the build, so the path does not depend on where the test is run.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

bool contains_text(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A node process listening on 127.0.0.1:port until killed.
process::Child listen_on(std::uint16_t port) {
  // The port is pasted into the script text, so node needs no script file and no arguments of its
  // own.
  process::SpawnOptions options;
  options.argv = {"node", "-e",
                  "require('net').createServer().listen(" + std::to_string(port) + ", '127.0.0.1')"};
  options.in = process::Stdio::null;
  auto child = process::spawn(options);
  EXPECT_TRUE(child) << child.error().chain();
  // Node needs a moment to bind. The loop looks up to 100 times with 50 ms between, about five
  // seconds, so that the caller normally gets a port that is already taken.
  for (int i = 0; i < 100 && !net::port_listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return std::move(*child);
}

// Gives each test its own project folder with an `inspector` directory, a database that knows one
// stdio server, "weather", and a run environment in which npm is the fake one.
class InspectorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / ".orv");
    fs::create_directories(dir_.path() / "inspector");
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // Leaves "weather" as the sole server. Rows that belong to servers are deleted ahead of the
    // servers themselves.
    exec(*db_, "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources; DELETE FROM mcp_servers;");
    auto id = db_->upsert_server(
        "weather", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kFixture, "--tools", "2"}}),
        std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }
  // A test that stops early at an ASSERT would leave its fake inspector running. This ends the
  // first one still on record, along with its children.
  void TearDown() override {
    if (auto pid = recorded()) process::kill_tree_of(*pid);
  }
  // Builds the options for one run. The extra variables are appended after the fixed ones, so a
  // test can add switches for the fake tools without repeating the setup.
  RunOptions with_npm(std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    RunOptions options = in_project(dir_.path());
    // The fake directory goes in front of the inherited PATH, so its npm wins while node and the
    // other programs are still found.
    options.env.push_back({"PATH", std::string(ORV_TEST_FIXTURES_DIR) + "/fake_node:" + std::getenv("PATH")});
    options.env.push_back({"FAKE_NPM_LOG", npm_log().string()});
    for (auto& e : extra) options.env.push_back(std::move(e));
    return options;
  }
  fs::path npm_log() const { return dir_.path() / "npm.log"; }
  // Reads just the first number of the pid file, so with several inspectors on record it returns
  // the oldest entry. A missing or empty file makes the extraction fail and gives nullopt.
  std::optional<std::uint32_t> recorded() const {
    std::ifstream in(dir_.path() / ".orv" / "inspector.pid");
    std::uint32_t pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the database handle goes before the folder that
  // holds its file.
  TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(InspectorCommands, StartFindsAPortRecordsTheInspectorAndCleanupEndsOnlyIt) {
  // The search begins at 6274 and the expected output names that port, so a machine already using
  // it cannot run this test.
  if (net::port_listening(6274)) GTEST_SKIP() << "port 6274 is in use on this machine";
  RunResult started = run_orv({"inspector-start", "weather"}, with_npm());
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_EQ(started.out, "\U0001f50d Found available port: 6274\n");
  EXPECT_EQ(started.err, "");
  // The fake npm logs its arguments, folder and environment. The chosen port has to arrive twice,
  // as the --port argument and as PORT.
  EXPECT_TRUE(read_file(npm_log()).starts_with("[dev][--port][6274]\ncwd=" + (dir_.path() / "inspector").string() +
                                               "\nPORT=6274\nFORCE_COLOR=0\n"));
  const auto pid = recorded();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_alive(*pid));
  // Both output streams of the inspector end up in the one log file, which is why the command's
  // own stderr above is empty.
  EXPECT_EQ(read_file(dir_.path() / ".orv" / "logs" / "inspector.log"),
            "fake inspector output\nfake inspector diagnostics\n");

  // Another program on the inspector's ports is left alone.
  process::Child bystander = listen_on(6275);
  // With DEBUG=1 the clean-up report goes to stderr and stdout stays empty. The check looks at the
  // end of the text, so other debug lines may come before it.
  RunResult cleaned = run_orv({"inspector-cleanup"}, with_npm({{"DEBUG", "1"}}));
  ASSERT_EQ(cleaned.code, 0) << cleaned.err;
  EXPECT_EQ(cleaned.out, "");
  EXPECT_TRUE(cleaned.err.ends_with("\U0001f9e0 Lodestar 4 Inspector Cleanup\n"
                                    "\U0001f9f9 Terminating all Inspector processes...\n"
                                    "\u2705 Lodestar Inspector cleanup completed\n"
                                    "   Terminated 2 processes\n"
                                    "   Ports 6274-6280 are now available\n"))
      << cleaned.err;
  // The process may take a moment to disappear after the kill, so the check waits up to two
  // seconds instead of looking once.
  EXPECT_TRUE(gone_within(*pid, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(recorded());
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(bystander.pid())));
  EXPECT_TRUE(net::port_listening(6275));

  // With every port of the range taken the start fails after the clean-up.
  std::vector<process::Child> held;
  // The bystander already holds 6275. Six more listeners bring the total to seven, which is the
  // whole range 6274 to 6280.
  for (std::uint16_t port = 6274; port <= 6280; ++port)
    if (port != 6275) held.push_back(listen_on(port));
  RunResult full = run_orv({"inspector-start", "weather"}, with_npm());
  EXPECT_EQ(full.code, 1);
  // No "Found available port" line may appear when the search comes up empty.
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "Error: No available ports in range 6274-6280\n");
  // A restart needs a free port as well, so it ends with the same error and exit code as a plain
  // start.
  RunResult restart = run_orv({"inspector-restart", "weather"}, with_npm());
  EXPECT_EQ(restart.code, 1);
  EXPECT_EQ(restart.err, "Error: No available ports in range 6274-6280\n");
  // The wait after each kill reaps the child, so no zombie stays behind and the ports are free
  // again for later tests.
  for (auto& c : held) {
    (void)c.kill();
    (void)c.wait();
  }
  (void)bystander.kill();
  (void)bystander.wait();
}

TEST_F(InspectorCommands, StartOnAGivenPortSkipsTheCleanupAndTheSearch) {
  // A given port prints no "Found available port" line, because no search takes place.
  RunResult first = run_orv({"inspector-start", "weather", "--port", "7011"}, with_npm());
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const auto pid = recorded();
  ASSERT_TRUE(pid);
  RunResult second = run_orv({"inspector-start", "weather", "--port", "7012"}, with_npm());
  ASSERT_EQ(second.code, 0) << second.err;
  // The log begins with the second run's arguments, so the fake npm writes it afresh on each run
  // instead of appending.
  EXPECT_TRUE(read_file(npm_log()).starts_with("[dev][--port][7012]\n"));
  // The first one was not cleaned up, and both are on record for the clean-up.
  EXPECT_TRUE(process_alive(*pid));
  // Each record is a pair of numbers, the pid and a tick count. Both must be read, or the tick
  // count would be taken for the next pid.
  std::vector<std::uint32_t> pids;
  {
    std::ifstream in(dir_.path() / ".orv" / "inspector.pid");
    std::uint32_t p = 0;
    std::uint64_t ticks = 0;
    while (in >> p >> ticks) pids.push_back(p);
  }
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], *pid);
  // One clean-up has to end both recorded inspectors, although they run on ports outside the 6274
  // to 6280 range.
  RunResult cleaned = run_orv({"inspector-cleanup"}, with_npm());
  ASSERT_EQ(cleaned.code, 0) << cleaned.err;
  for (const auto p : pids) EXPECT_TRUE(gone_within(p, std::chrono::milliseconds(2000))) << p;
  EXPECT_FALSE(recorded());

  // The variable makes the fake npm fail, and the start must pass that on as exit code 1 with the
  // server's name in the message.
  RunResult failing = run_orv({"inspector-start", "weather", "--port", "7013"}, with_npm({{"FAKE_NPM_EXIT", "1"}}));
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(failing.err, "Error: Lodestar Inspector failed to start for server: weather\n");
}

TEST_F(InspectorCommands, InspectModes) {
  RunResult ghost = run_orv({"inspect", "ghost"}, with_npm());
  EXPECT_EQ(ghost.code, 1);
  EXPECT_EQ(ghost.err, "Error: Server not found: ghost\n");

  // The mode is compared with its case, so the upper-case spelling is refused.
  RunResult upper = run_orv({"inspect", "weather", "--mode", "UI"}, with_npm());
  EXPECT_EQ(upper.code, 1);
  EXPECT_EQ(upper.out, "");
  EXPECT_EQ(upper.err, "Error: Unknown inspector mode: UI\n");
  // No log file means npm was not run by either failed command. This has to be checked before the
  // next run, which creates the file.
  EXPECT_FALSE(fs::exists(npm_log()));

  // Without --mode the visual inspector starts. It gets a bare "dev" with no --port, and PORT is
  // 3000 instead of a port from the search range.
  RunResult ui = run_orv({"inspect", "weather"}, with_npm());
  ASSERT_EQ(ui.code, 0) << ui.err;
  EXPECT_EQ(ui.out, "\U0001f50d Launching visual inspector for: weather\n");
  EXPECT_TRUE(read_file(npm_log()).starts_with("[dev]\ncwd="));
  EXPECT_TRUE(contains_text(read_file(npm_log()), "\nPORT=3000\n"));
  // This inspector is put on record just as inspector-start does it, so the same clean-up command
  // ends it.
  EXPECT_TRUE(recorded());
  RunResult cleaned = run_orv({"inspector-cleanup"}, with_npm());
  EXPECT_EQ(cleaned.code, 0);
  EXPECT_FALSE(recorded());

  TempDir keep;
  // One of the three listings is made to fail. The others must still run and the command must
  // still exit with 0, showing the failure as a cross on its own line.
  RunResult cli = run_orv({"inspect", "weather", "--mode", "cli"},
                          with_npm({{"FAKE_NPX_EXIT_prompts_list", "1"}, {"FAKE_NPX_KEEP", keep.path().string()}}));
  ASSERT_EQ(cli.code, 0) << cli.err;
  // The timings differ from run to run, so the checks stop at the opening bracket and pick up
  // again at "ms)".
  EXPECT_TRUE(cli.out.starts_with("\U0001f50d Launching CLI inspector for: weather\n  \u2705 tools/list (")) << cli.out;
  EXPECT_TRUE(contains_text(cli.out, "ms)\n  \u274c prompts/list (")) << cli.out;
  EXPECT_TRUE(contains_text(cli.out, "ms)\n  \u2705 resources/list (")) << cli.out;
}

}  // namespace
}  // namespace orv::testing
