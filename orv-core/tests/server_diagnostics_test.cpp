// The server diagnostics through the built orv-core in a project whose core
// file registers the fixture MCP server as "weather": health-check through
// the pool and with --metrics, test, debug, analyze and validate through a
// fake npx first on PATH (one run a method, exit code chosen per method, or
// hanging), stop-monitoring and health-dashboard; and one probe through the
// real MCP inspector.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "process/spawn.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// ORV_INTEROP_DIR is a string literal set by the build. Wrapping it in std::string makes the + a
// string join, as two plain literals cannot be added.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";
const std::string kEverything =
    std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Each test gets its own object, and so a new project folder, database and keep folder. The verbs
// run as separate processes, so a test can affect them only through the database file, the
// environment and the arguments. It sees them through their output and exit code, the database,
// and what the fake npx leaves in keep_.
class ServerDiagnostics : public ::testing::Test {
 protected:
  // A failed assertion in here or in add_server only leaves the function it stands in, but
  // GoogleTest then skips the test body, so no test runs on a half-built project.
  void SetUp() override {
    fs::create_directories(dir_.path() / ".orv");
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // The expected texts hold exact server counts such as "2 active servers", so the tables have
    // to start with no rows but the ones a test adds.
    exec(*db_, "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources; DELETE FROM mcp_servers;");
    add_server("weather", {kFixture, "--tools", "2"});
    fs::create_directories(keep_.path());
  }

  // Every server is stored as a stdio server started by node, so args[0] is the script. The script
  // need not exist, and several tests rely on that to get a server that cannot start. When called
  // from a test body, a failure here is recorded but does not stop that body.
  void add_server(const std::string& name, std::vector<std::string> args) {
    auto id = db_->upsert_server(name, db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", std::move(args)}),
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }

  // The project's options with the fake npx first on PATH and `extra` set.
  RunOptions with_npx(std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    RunOptions options = in_project(dir_.path());
    // The fake folder goes in front so that its npx wins the lookup, while the rest of PATH stays
    // for the programs found there. PATH must be set in the test's own environment, because getenv
    // returns null otherwise and null cannot be joined to a string.
    options.env.push_back({"PATH", std::string(ORV_TEST_FIXTURES_DIR) + "/fake_node:" + std::getenv("PATH")});
    options.env.push_back({"FAKE_NPX_LOG", npx_log().string()});
    options.env.push_back({"FAKE_NPX_KEEP", keep_.path().string()});
    for (auto& e : extra) options.env.push_back(std::move(e));
    return options;
  }
  // The log doubles as proof of a run: tests that expect no probe check that it does not exist.
  // The runs of one test share it and add to it.
  fs::path npx_log() const { return keep_.path() / "npx.log"; }

  TempDir dir_;
  TempDir keep_;
  db::DatabasePtr db_;
};

TEST_F(ServerDiagnostics, HealthCheckThroughThePoolUsesTheProjectDatabase) {
  // Nothing creates missing.js, so node exits and the connection fails. The report lists "broken"
  // before "weather" although "weather" was added first.
  add_server("broken", {(dir_.path() / "missing.js").string()});
  // Run from another folder: the project's core file is the one read.
  TempDir elsewhere;
  RunOptions options = in_project(dir_.path());
  // Set after in_project so that it replaces the working folder chosen there.
  options.cwd = elsewhere.path();
  RunResult r = run_orv({"health-check"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\U0001f3e5 Health Check - Testing 2 active servers...\n\n"
                                "  Testing broken: \u274c Connection failed: "))
      << r.out;
  // The 2 comes from the "--tools 2" that SetUp passes to the fixture server.
  EXPECT_TRUE(r.out.ends_with("\n  Testing weather: \u2705 Healthy (2 tools)\n")) << r.out;
}

TEST_F(ServerDiagnostics, HealthCheckWithOnlyDisabledServersSaysSoEitherWay) {
  ASSERT_TRUE(db_->set_server_active("weather", false));
  for (const char* flag : {"", "--metrics"}) {
    std::vector<std::string> args = {"health-check"};
    // Looks at the first character, so the round without a flag leaves the argument out and does
    // not pass a blank one.
    if (*flag) args.push_back(flag);
    RunResult r = run_orv(args, with_npx());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "\U0001f3e5 Health Check - No active servers to test (disabled servers skipped)\n") << flag;
  }
  // Both rounds share one keep folder, so a probe in either of them would have left the log
  // behind.
  EXPECT_FALSE(fs::exists(npx_log()));
}

TEST_F(ServerDiagnostics, HealthCheckWithMetricsProbesThroughTheInspector) {
  // With --metrics the verdict follows the exit code of npx. The fake one succeeds by default, so
  // this server counts as healthy although down.js is never created.
  add_server("zz-down", {"down.js"});
  RunResult r = run_orv({"health-check", "--metrics"}, with_npx());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\U0001f3e5 Health Check with Metrics - Testing 2 active servers...\n"
                                "  Testing weather: \u2705 Healthy ("))
      << r.out;
  // Durations differ from run to run, so the checks match the text on both sides of a number and
  // leave the number out.
  EXPECT_TRUE(contains(r.out, "ms)\n  Testing zz-down: \u2705 Healthy (")) << r.out;
  EXPECT_TRUE(contains(r.out, "\U0001f4ca Health Summary:\n  Healthy: 2/2 servers\n  Avg Response: ")) << r.out;

  // The setting goes by method, with the slash written as an underscore, and not by server, so
  // both servers fail. The verb still exits with 0, and with 0 healthy servers the summary ends
  // without the average line.
  RunResult failing = run_orv({"health-check", "--metrics"}, with_npx({{"FAKE_NPX_EXIT_tools_list", "1"}}));
  ASSERT_EQ(failing.code, 0) << failing.err;
  EXPECT_TRUE(failing.out.ends_with("  Testing weather: \u274c Failed tests\n  Testing zz-down: \u274c Failed tests\n"
                                    "\U0001f4ca Health Summary:\n  Healthy: 0/2 servers\n"))
      << failing.out;
}

TEST_F(ServerDiagnostics, TestReportsEachMethodAndItsVerdict) {
  // Only prompts/list fails. It is reported as optional, so the overall verdict below stays PASS.
  RunResult r = run_orv({"test", "weather"}, with_npx({{"FAKE_NPX_EXIT_prompts_list", "1"}}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\U0001f9ea Testing server: weather (basic)\n\U0001f4ca Test Results:\n"
                                "  \u2705 tools/list ("))
      << r.out;
  EXPECT_TRUE(contains(r.out, "ms)\n  \u26a0\ufe0f  prompts/list (")) << r.out;
  EXPECT_TRUE(contains(r.out, "ms) (optional, not implemented)\n  \u2705 resources/list (")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n\u23f1\ufe0f  Total Duration: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("ms\n\U0001f3af Overall: PASS\n")) << r.out;
  // The configuration the inspector read lists the server, privately, and
  // is gone once the verb ends.
  EXPECT_TRUE(contains(read_file(keep_.path() / "config.json"), "\"weather\": {\n      \"args\": [\n"));
  // Mode 600 lets only the owner read or write the configuration.
  EXPECT_EQ(read_file(keep_.path() / "config.mode"), "600\n");
  const std::string used = read_file(keep_.path() / "config.path");
  // Without this stop an empty read would make the next check pass for nothing: size() - 1 would
  // wrap round to the largest value, substr would return an empty path, and no such file exists.
  ASSERT_FALSE(used.empty());
  // The recorded path ends in a newline, which is cut off before the lookup.
  EXPECT_FALSE(fs::exists(used.substr(0, used.size() - 1)));

  RunResult perf = run_orv({"test", "weather", "--test-type", "performance"}, with_npx());
  ASSERT_EQ(perf.code, 0) << perf.err;
  EXPECT_TRUE(perf.out.starts_with("\U0001f9ea Testing server: weather (performance)\n\U0001f4ca Test Results:\n"
                                   "  \u2705 tools/list ("))
      << perf.out;
  // The performance type runs tools/list alone.
  EXPECT_FALSE(contains(perf.out, "prompts/list")) << perf.out;
}

TEST_F(ServerDiagnostics, TestFailuresOfTheVerb) {
  fs::remove(npx_log());
  RunResult fast = run_orv({"test", "weather", "--test-type", "fast"}, with_npx());
  EXPECT_EQ(fast.code, 1);
  // The server is looked up first, then the banner is printed, then the test type is checked. A
  // bad type therefore still shows the banner, while the unknown server below gives no standard
  // output.
  EXPECT_EQ(fast.out, "\U0001f9ea Testing server: weather (fast)\n");
  EXPECT_EQ(fast.err, "Error: Unknown test type: fast\n");
  EXPECT_FALSE(fs::exists(npx_log()));

  for (const char* verb : {"test", "debug", "analyze"}) {
    RunResult r = run_orv({verb, "ghost"}, with_npx());
    EXPECT_EQ(r.code, 1) << verb;
    EXPECT_EQ(r.out, "") << verb;
    EXPECT_EQ(r.err, "Error: Server not found: ghost\n") << verb;
  }

  // No npx at all: the probe cannot run.
  RunOptions bare = in_project(dir_.path());
  // This PATH replaces the usual one. The keep folder may hold npx.log but nothing called npx, so
  // the start itself fails and the verb ends with 1, unlike a probe that runs and fails.
  bare.env.push_back({"PATH", keep_.path().string()});
  RunResult missing = run_orv({"test", "weather"}, bare);
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: start npx")) << missing.err;
}

TEST_F(ServerDiagnostics, AHangingInspectorIsKilledAtTheLimitAndItsMethodFails) {
  // The performance type has one method, so the test waits for the two-second limit once.
  RunResult r = run_orv({"test", "weather", "--test-type", "performance"},
                        with_npx({{"ORV_INSPECTOR_TIMEOUT_SECS", "2"}, {"FAKE_NPX_HANG_tools_list", "1"}}));
  ASSERT_EQ(r.code, 0) << r.err;
  // Matches just the first digit of the duration, as in 2004ms, since the exact time of the kill
  // varies. A failed tools/list makes the overall verdict FAIL, which a failed prompts/list does
  // not.
  EXPECT_TRUE(contains(r.out, "\n  \u274c tools/list (2")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\U0001f3af Overall: FAIL\n")) << r.out;
}

TEST_F(ServerDiagnostics, DebugOneMethodOrListThem) {
  RunResult none = run_orv({"debug", "weather"}, with_npx());
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out,
            "\U0001f41b Debugging server: weather\n  Use --method to specify a method to test\n"
            "  Available methods: tools/list, prompts/list, resources/list\n");
  EXPECT_FALSE(fs::exists(npx_log()));

  // tools/call is not among the methods listed above, yet it is passed on and run.
  RunResult ok = run_orv({"debug", "weather", "--method", "tools/call"}, with_npx());
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "\U0001f41b Debugging server: weather\n  Testing method: tools/call\n  Result: \u2705 SUCCESS\n");
  // Exit code 2 counts as a failure just as 1 does, and the verb itself still exits with 0.
  RunResult failed = run_orv({"debug", "weather", "--method", "prompts/list"},
                             with_npx({{"FAKE_NPX_EXIT_prompts_list", "2"}}));
  ASSERT_EQ(failed.code, 0) << failed.err;
  EXPECT_TRUE(failed.out.ends_with("  Result: \u274c FAILED\n")) << failed.out;

  // Without a method the configuration is still built, so a stored
  // argument text that does not parse ends the verb.
  exec(*db_, "UPDATE mcp_servers SET args = 'not json' WHERE name = 'weather'");
  // Has to stay the last run of this test, because the stored row for "weather" can no longer be
  // read.
  RunResult broken = run_orv({"debug", "weather"}, with_npx());
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: ")) << broken.err;
}

TEST_F(ServerDiagnostics, AnalyzeScoresAndWritesItsReport) {
  const fs::path report = dir_.path() / "r.json";
  RunResult r = run_orv({"analyze", "weather", "--output", report.string()}, with_npx());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\U0001f4ca Analysis Results:\n  \U0001f3af Reliability Score: 100/100\n"
                                "  \u26a1 Avg Response Time: "))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("ms\n  \U0001f527 Test Methods: 3\n\U0001f4c4 Report saved to: " + report.string() + "\n"))
      << r.out;
  // Four runs: the basic probe's three and the performance probe's one.
  const std::string log = read_file(npx_log());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);

  const std::string text = read_file(report);
  EXPECT_TRUE(text.starts_with("{\n  \"avg_response_time_ms\": ")) << text;
  // Each search starts where the previous match began, so the keys must occur in the order listed.
  // The two literals with no comma between them, from "test_results" to "response_time_ms", form
  // one key, which pins the layout of the first result up to its time.
  std::size_t at = 0;
  for (const char* key : {"\"reliability_score\": 100,\n", "\"server_name\": \"weather\",\n",
                          "\"test_results\": [\n    {\n      \"error\": null,\n      \"method\": \"tools/list\",\n"
                          "      \"response_time_ms\": ",
                          "\"success\": true\n    },", "\"method\": \"prompts/list\"", "\"method\": \"resources/list\"",
                          "\"timestamp\": \"20"}) {
    const auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << "\n" << text;
    at = found;
  }
  EXPECT_TRUE(text.ends_with("+00:00\"\n}")) << text;

  // The setting holds for the whole verb, so tools/list fails in the basic probe and again in the
  // performance probe.
  RunResult weak = run_orv({"analyze", "weather"}, with_npx({{"FAKE_NPX_EXIT_tools_list", "1"}}));
  ASSERT_EQ(weak.code, 0) << weak.err;
  EXPECT_TRUE(contains(weak.out, "  \U0001f3af Reliability Score: 50/100\n")) << weak.out;
  EXPECT_TRUE(weak.out.ends_with("\U0001f4a1 Recommendations:\n  - Check server configuration and dependencies\n"
                                 "  - Verify all required capabilities are implemented\n"))
      << weak.out;
}

TEST_F(ServerDiagnostics, ValidateProbesACommandLineAndStoresNothing) {
  // Compared again after the plain, detailed and failed runs, to show that none of them added a
  // row.
  const std::string before = one(*db_, "SELECT COUNT(*) FROM mcp_servers");
  RunResult r = run_orv({"validate", "./fake-mcp", "a"}, with_npx());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\u2705 Server validation successful!\n  Ready to add with: orv-core connect <name> ./fake-mcp a\n");
  // The fake npx writes one line a run with each argument in brackets, which shows where the
  // arguments are split. Read it before the next run adds more lines.
  EXPECT_EQ(read_file(npx_log()),
            "[@modelcontextprotocol/inspector][--cli][--command][./fake-mcp][--args][a][--method][tools/list]\n");

  // The flag comes after the server's own arguments but is not taken as one of them: the suggested
  // command below ends in "a b".
  RunResult detailed = run_orv({"validate", "./fake-mcp", "a", "b", "--detailed"}, with_npx());
  ASSERT_EQ(detailed.code, 0) << detailed.err;
  EXPECT_EQ(detailed.out,
            "\u2705 Server validation successful!\n  \U0001f527 Tools: 0\n  \U0001f4dd Prompts: 0\n"
            "  \U0001f4c4 Resources: 0\n  Ready to add with: orv-core connect <name> ./fake-mcp a b\n");

  // The reason shown to the user is what npx wrote to standard error. A failed validation is a
  // normal result, so the exit code stays 0.
  RunResult failed = run_orv({"validate", "./fake-mcp"},
                             with_npx({{"FAKE_NPX_EXIT_tools_list", "1"}, {"FAKE_NPX_STDERR", "spawn ENOENT"}}));
  ASSERT_EQ(failed.code, 0) << failed.err;
  EXPECT_EQ(failed.out, "\u274c Server validation failed!\n  Error: spawn ENOENT\n\n");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_servers"), before);

  // With DEBUG set, the extra lines go to standard error, so the normal output keeps its form.
  RunResult debug = run_orv({"validate", "./fake-mcp", "a", "b"}, with_npx({{"DEBUG", "1"}}));
  EXPECT_TRUE(contains(debug.err, "\n\U0001f50d Validating server...\n  Command: ./fake-mcp\n  Args: a b\n"))
      << debug.err;
}

TEST_F(ServerDiagnostics, StopMonitoringInAFreshProcess) {
  // Nothing has started a monitor here. That earns a warning on standard output and exit code 0,
  // not an error.
  RunResult r = run_orv({"stop-monitoring"}, in_project(dir_.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\u26a0\ufe0f  Health monitoring service is not running\n");
}

TEST_F(ServerDiagnostics, HealthDashboardProbesTheActiveServersBeforeItsReport) {
  // The reference server offers tools, prompts and resources: Healthy.
  exec(*db_, "DELETE FROM mcp_servers");
  add_server("everything", {kEverything, "stdio"});
  // The dashboard runs without the fake npx, so its figures come from the real server.
  RunResult r = run_orv({"health-dashboard"}, in_project(dir_.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\U0001f3e5 Health Dashboard\n" + std::string(80, '=') +
                                "\n\U0001f4ca Overall Health Statistics:\n   Servers: 1 total (\u2705 1 healthy, "))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n   Monitoring Service: \U0001f534 Not Started\n\n"
                              "\U0001f5a5\ufe0f  Server Health Details:\n   \u2705 Healthy everything (100% success, "))
      << r.out;
  EXPECT_TRUE(contains(r.out, "ms avg)\n      Tools: ")) << r.out;
  // Checks that the count is not zero without tying the test to the number of tools the server
  // offers.
  EXPECT_FALSE(contains(r.out, "      Tools: 0,")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\U0001f4a1 Recommendations:\n"
                              "   \u2022 Start monitoring: orv-core start-monitoring --auto-recovery\n"))
      << r.out;

  exec(*db_, "DELETE FROM mcp_servers");
  RunResult empty = run_orv({"health-dashboard"}, in_project(dir_.path()));
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_TRUE(contains(empty.out, "   Servers: 0 total")) << empty.out;
  // With no servers the success rate is given as 0.0%, so the low-rate hint appears although
  // nothing has failed.
  EXPECT_TRUE(empty.out.ends_with(
      "   Monitoring Service: \U0001f534 Not Started\n\n"
      "\u26a0\ufe0f  No health data available. Run health-check to populate data.\n\n\U0001f4a1 Recommendations:\n"
      "   \u2022 Start monitoring: orv-core start-monitoring --auto-recovery\n"
      "   \u2022 Overall success rate is low: 0.0%\n"))
      << empty.out;
}

TEST_F(ServerDiagnostics, HealthDashboardShowsAFailingServerAsDegradedAfterOnePass) {
  exec(*db_, "DELETE FROM mcp_servers");
  add_server("broken", {(dir_.path() / "missing.js").string()});
  RunResult r = run_orv({"health-dashboard"}, in_project(dir_.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n   \u26a0\ufe0f  Degraded broken (0% success, ")) << r.out;
  EXPECT_TRUE(contains(r.out, "ms avg)\n      \u26a0\ufe0f  1 consecutive failures\n      Tools: 0, Prompts: 0, Resources: 0\n"))
      << r.out;
  // One failed pass only makes the server Degraded. This hint belongs to the Unhealthy state,
  // which the refresh test below reaches after three.
  EXPECT_FALSE(contains(r.out, "unhealthy servers need attention")) << r.out;
  EXPECT_TRUE(r.out.ends_with("   \u2022 Overall success rate is low: 0.0%\n")) << r.out;
}

// Redrawn every second, the dashboard's own monitor keeps its figures: the
// third failed pass makes the server Unhealthy and brings the hint.
TEST_F(ServerDiagnostics, HealthDashboardWithARefreshKeepsCountingUntilInterrupted) {
  exec(*db_, "DELETE FROM mcp_servers");
  add_server("broken", {(dir_.path() / "missing.js").string()});
  // Spawned directly because a refreshing dashboard does not end by itself, so the output has to
  // be read while it runs.
  auto child = process::spawn(orv_spawn_options({"health-dashboard", "--refresh", "1"}, in_project(dir_.path())));
  ASSERT_TRUE(child) << child.error().chain();
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string third = "\n   \u274c Unhealthy broken (0% success, ";
  // Waits for the footer after the Unhealthy line as well, so that the screen checked below is
  // complete and not cut off in the middle. The order of the two tests matters: substr throws when
  // find has no match, and || skips it in that case.
  while (!contains(out, third) || !contains(out.substr(out.find(third)), "Auto-refreshing")) {
    // Only leaves the loop, so that the child is still interrupted and waited for before the
    // assertions report what is lacking.
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd p{child->stdout_fd(), POLLIN, 0};
    // A plain read would block on a silent child and the deadline would never be looked at. With
    // poll the loop comes round at least about every half second, and a timeout or an interrupted
    // call just tries again.
    if (::poll(&p, 1, 500) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(child->stdout_fd(), chunk, sizeof chunk);
    if (n <= 0) break;
    // A read can end anywhere, even inside a marker or a multi-byte character, so the searches run
    // on the joined text and not on single chunks.
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::kill(child->pid(), SIGINT);
  // Comes after the SIGINT, since the child would otherwise go on redrawing and the wait would not
  // return. The checks below use only the text gathered before the interrupt.
  auto ended = child->wait_with_output();
  ASSERT_TRUE(ended);
  // The two escape sequences clear the terminal and move the cursor to the top left. The title
  // stands before them, so it is printed once and is not part of the redrawn screen.
  EXPECT_TRUE(out.starts_with("\U0001f3e5 Health Dashboard (refreshing every 1s, press Ctrl+C to stop)\n" +
                              std::string(80, '=') + "\n\x1b[2J\x1b[1;1H\U0001f4ca Overall Health Statistics:\n"))
      << out;
  // A footer followed by another clear proves that at least one redraw took place.
  EXPECT_TRUE(contains(out, "\n\n\u23f0 Auto-refreshing every 1s... (press Ctrl+C to stop)\n\x1b[2J\x1b[1;1H")) << out;
  // Has to be fatal, because the substr calls below throw if the text is not there.
  ASSERT_TRUE(contains(out, third)) << out;
  EXPECT_TRUE(contains(out.substr(out.find(third)), "      \u26a0\ufe0f  3 consecutive failures\n")) << out;
  EXPECT_TRUE(contains(out.substr(out.find(third)), "   \u2022 1 unhealthy servers need attention\n"
                                                    "   \u2022 Run: orv-core health-check-detailed\n"))
      << out;
}

// The real MCP inspector's command-line mode, reached through an npx that
// runs the project's installed copy, against the fixture server.
TEST_F(ServerDiagnostics, TheRealInspectorProbesTheFixtureServer) {
  const fs::path cli = fs::path(ORV_INTEROP_DIR) / "node_modules/.bin/mcp-inspector";
  if (!fs::exists(cli)) GTEST_SKIP() << "the MCP inspector is not installed";
  TempDir bin;
  // The first argument names the package for npx to run, so shift drops it and the quoted "$@"
  // passes on the rest unchanged. exec replaces the shell, so a signal sent to this process
  // reaches the inspector.
  bin.write("npx", "#!/bin/sh\nshift\nexec \"" + cli.string() + "\" \"$@\"\n");
  // The script needs its execute bit to be started as npx from PATH.
  fs::permissions(bin.path() / "npx", fs::perms::owner_all);
  RunOptions options = in_project(dir_.path());
  // The rest of PATH stays, because the inspector and the fixture server still need node.
  options.env.push_back({"PATH", bin.path().string() + ":" + std::getenv("PATH")});
  RunResult r = run_orv({"test", "weather"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "  \u2705 tools/list (")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\U0001f3af Overall: PASS\n")) << r.out;
}

}  // namespace
}  // namespace orv::testing
