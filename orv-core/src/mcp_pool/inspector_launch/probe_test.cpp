// Inspector probes against a fake npx first on PATH: the arguments of each
// run, the verdict per exit code, the unknown mode, the limit that kills a
// hanging run with its tree, the unregistered command's error text, and a
// missing npx.
#include "inspector_launch/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::inspector_launch {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;

// Puts the fake npx ahead of any real one and steers it through FAKE_NPX_ variables. GoogleTest
// builds a new fixture for each test, so each starts with its own directory and without a log.
// Members are destroyed in reverse order, so env_ goes before the directory its variables point
// into.
class InspectorProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture folder goes in front and the old PATH stays behind it, so other programs are
    // still found.
    const std::string path = std::string(ORV_TEST_FIXTURES_DIR) + "/fake_node:" + std::getenv("PATH");
    env_.set("PATH", path.c_str());
    env_.set("FAKE_NPX_LOG", log().c_str());
    env_.set("FAKE_NPX_KEEP", dir_.path().c_str());
    // A null value unsets the variable, so a limit set in the developer's shell cannot change the
    // results.
    env_.set("ORV_INSPECTOR_TIMEOUT_SECS", nullptr);
    // The keys spell the method with an underscore, tools_list for tools/list, because a slash
    // cannot stand in a shell variable name.
    for (const char* m : {"tools_list", "prompts_list", "resources_list"}) {
      env_.set(std::string("FAKE_NPX_EXIT_") + m, nullptr);
      env_.set(std::string("FAKE_NPX_HANG_") + m, nullptr);
    }
    env_.set("FAKE_NPX_STDERR", nullptr);
  }
  std::string log() const { return (dir_.path() / "npx.log").string(); }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

TEST_F(InspectorProbeTest, TimeoutIsSixtySecondsUnlessAPositiveWholeNumberIsSet) {
  // " 7 " shows the trimming; zero, a negative number and a word all fall back to 60, as does the
  // unset variable.
  const struct {
    const char* value;
    long long secs;
  } cases[] = {{nullptr, 60}, {"2", 2}, {" 7 ", 7}, {"0", 60}, {"-3", 60}, {"soon", 60}};
  for (const auto& c : cases) {
    env_.set("ORV_INSPECTOR_TIMEOUT_SECS", c.value);
    EXPECT_EQ(inspector_timeout().count(), c.secs) << (c.value ? c.value : "unset");
  }
}

TEST_F(InspectorProbeTest, OutcomesPerModeAndMethod) {
  // Each row makes at most one method fail. Only the rows where tools_list fails expect an
  // unsuccessful report; a failing prompts_list or resources_list leaves it successful.
  const struct {
    const char* mode;
    const char* failing;  // FAKE_NPX_EXIT_ key set to 1, or nullptr
    std::vector<std::pair<std::string, bool>> results;
    bool success;
  } cases[] = {
      {"basic", nullptr, {{"tools/list", true}, {"prompts/list", true}, {"resources/list", true}}, true},
      {"full", "prompts_list", {{"tools/list", true}, {"prompts/list", false}, {"resources/list", true}}, true},
      {"basic", "resources_list", {{"tools/list", true}, {"prompts/list", true}, {"resources/list", false}}, true},
      {"basic", "tools_list", {{"tools/list", false}, {"prompts/list", true}, {"resources/list", true}}, false},
      {"performance", nullptr, {{"tools/list", true}}, true},
      {"performance", "tools_list", {{"tools/list", false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + (c.failing ? c.failing : "-"));
    // The log is compared whole below, so the lines of the previous row must go first. Removing a
    // file that does not exist yet is no error, which covers the first row.
    fs::remove(log());
    if (c.failing) env_.set(std::string("FAKE_NPX_EXIT_") + c.failing, "1");
    auto report = probe_server("/tmp/conf.json", "weather", c.mode);
    // Unset right after the probe, so the next row does not inherit this failure.
    if (c.failing) env_.set(std::string("FAKE_NPX_EXIT_") + c.failing, nullptr);
    ASSERT_TRUE(report) << report.error().chain();
    // Must stop the test on a mismatch, since the loop below indexes the results by the expected
    // count.
    ASSERT_EQ(report->results.size(), c.results.size());
    std::string expected_log;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(report->results[i].method, c.results[i].first);
      EXPECT_EQ(report->results[i].success, c.results[i].second) << c.results[i].first;
      EXPECT_FALSE(report->results[i].error);
      // One line per run, in order. Comparing the whole text also proves that the probe goes on
      // after a failure: the row with a failing tools_list still expects three lines.
      expected_log += "[@modelcontextprotocol/inspector][--cli][--config][/tmp/conf.json][--server][weather][--method][" +
                      c.results[i].first + "]\n";
    }
    EXPECT_EQ(report->success, c.success);
    EXPECT_EQ(read_file(log()), expected_log);
  }
}

TEST_F(InspectorProbeTest, UnknownModeFailsBeforeAnythingRuns) {
  // "Basic" pins the case-sensitive comparison, and the empty mode gives a message that ends right
  // after the colon and space.
  for (const char* mode : {"fast", "Basic", ""}) {
    auto report = probe_server("/tmp/conf.json", "weather", mode);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), std::string("Unknown test type: ") + mode);
  }
  // The fake npx writes this log when it runs, so its absence shows that the mode was refused
  // before a start.
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(InspectorProbeTest, AHangingRunIsKilledWithItsTreeAtTheLimitAndCountsAsFailed) {
  env_.set("ORV_INSPECTOR_TIMEOUT_SECS", "2");
  // Only tools/list hangs; the two later runs end normally, which shows that a killed run does not
  // stop the probe.
  env_.set("FAKE_NPX_HANG_tools_list", "1");
  const auto started = std::chrono::steady_clock::now();
  auto report = probe_server("/tmp/conf.json", "weather", "basic");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_GE(took, std::chrono::seconds(2));
  // Leaves 6 s of slack above the limit for slow machines, yet stays far below the default of 60
  // s, so an ignored setting would be caught.
  EXPECT_LT(took, std::chrono::seconds(8));
  ASSERT_EQ(report->results.size(), 3u);
  EXPECT_FALSE(report->results[0].success);
  EXPECT_GE(report->results[0].response_time_ms, 2000u);
  EXPECT_TRUE(report->results[1].success);
  EXPECT_FALSE(report->success);
  const std::string grandchild = read_file(dir_.path() / "grandchild.pid");
  // Must come before the conversion below, because std::stoul throws on empty text.
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(orv::testing::gone_within(static_cast<std::uint32_t>(std::stoul(grandchild)),
                                        std::chrono::milliseconds(2000)));
}

TEST_F(InspectorProbeTest, UnregisteredCommandPassesItsArgumentsJoinedAndKeepsTheErrorText) {
  auto ok = cli_command("./fake-mcp", {"a", "b c"});
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_TRUE(ok->success);
  EXPECT_FALSE(ok->error);
  // The counters are unsigned, so one sum of zero stands for all three being untouched by the run.
  EXPECT_EQ(ok->tools + ok->prompts + ok->resources, 0u);
  EXPECT_EQ(read_file(log()),
            "[@modelcontextprotocol/inspector][--cli][--command][./fake-mcp][--args][a b c][--method][tools/list]\n");

  env_.set("FAKE_NPX_EXIT_tools_list", "3");
  env_.set("FAKE_NPX_STDERR", "spawn ./fake-mcp ENOENT");
  auto failed = cli_command("./fake-mcp", {});
  // A run that started and then exited with 3 is still a value; the failure shows in its `success`
  // field.
  ASSERT_TRUE(failed) << failed.error().chain();
  EXPECT_FALSE(failed->success);
  // The newline at the end is kept, since the text is not trimmed. An empty optional would compare
  // unequal, so this also checks that an error is present.
  EXPECT_EQ(failed->error, "spawn ./fake-mcp ENOENT\n");
}

TEST_F(InspectorProbeTest, MissingNpxIsAnError) {
  // Replaces PATH instead of extending it, leaving only a temporary directory that holds no npx.
  env_.set("PATH", dir_.path().c_str());
  // This tests the Result and not the bool inside it: a run that merely failed would hold false
  // and count as a value here.
  EXPECT_FALSE(config_command("/tmp/conf.json", "weather", "tools/list"));
  EXPECT_FALSE(probe_server("/tmp/conf.json", "weather", "basic"));
  EXPECT_FALSE(cli_command("./fake-mcp", {}));
}

}  // namespace
}  // namespace orv::inspector_launch
