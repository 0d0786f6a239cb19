// The health probe and the health check against real MCP servers through a
// real pool over a real core file: the reference server, the tests' fixture
// server, stand-ins that never answer their handshake or their listings,
// unregistered names; the reports of both modes, the stored health, the
// tool re-sync and its CHANGED line, automatic recovery, and twenty checks
// in a row that leave the pooled child running.
#include "health_monitor/check.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "health_monitor/monitor.h"
#include "mcp_client/universal_client.h"
#include "records/mcp_catalogue.h"
#include "support/core_db.h"
#include "support/core_project.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::health_monitor {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
const std::string kEverything = kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// A stdio MCP server that answers initialize (unless told "no-init", when it
// ends after two seconds) and never answers anything else.
constexpr std::string_view kSilentServer = R"js(
const mode = process.argv[2];
let buf = "";
process.stdin.on("data", (d) => {
  buf += d;
  let i;
  while ((i = buf.indexOf("\n")) >= 0) {
    const line = buf.slice(0, i);
    buf = buf.slice(i + 1);
    if (!line.trim()) continue;
    const m = JSON.parse(line);
    if (m.method === "initialize" && mode !== "no-init")
      process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: m.id, result: {
        protocolVersion: m.params.protocolVersion, capabilities: { tools: {}, prompts: {} },
        serverInfo: { name: "silent", version: "1" } } }) + "\n");
  }
});
process.stdin.on("end", () => process.exit(0));
if (mode === "no-init") setTimeout(() => process.exit(0), 2000);
)js";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class HealthCheckTest : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    env_.set("ORV_TOOL_RESYNC_SECS", nullptr);
    exec(*db_, "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources; DELETE FROM mcp_servers;");
    std::ofstream(dir_.path() / "silent.js") << kSilentServer;
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }

  void add_server(const std::string& name, std::vector<std::string> args) {
    auto id = db_->upsert_server(name, db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", std::move(args)}),
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }
  void add_silent(const std::string& name, const std::string& mode) {
    add_server(name, {(dir_.path() / "silent.js").string(), mode});
  }

  // One check_all run; its standard output and error.
  std::pair<std::string, std::string> run(bool detailed = false, std::optional<std::string> server = std::nullopt) {
    const CheckRequest request{detailed, std::move(server), dir_.path() / "orv-core.db"};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    check_all(request, db_, pool_);
    std::string err = ::testing::internal::GetCapturedStderr();
    return {::testing::internal::GetCapturedStdout(), err};
  }

  std::string health_of(const std::string& name) {
    return one(*db_, "SELECT COALESCE(health_status, 'NULL') || '|' || (last_health_check IS NOT NULL) FROM "
                     "mcp_servers WHERE name = '" + name + "'");
  }

  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(HealthCheckTest, ProbeOutcomes) {
  add_server("everything", {kEverything, "stdio"});
  add_server("fixture", {kFixture});
  add_silent("silent-lists", "no-list");
  add_silent("silent-init", "no-init");
  // The silent servers run into a one-second limit; the others get room, so
  // a slow start on a loaded machine does not read as a failure.
  const auto quick = HealthMonitor::with_config(db_, pool_, MonitorConfig{seconds(30), seconds(1), true});
  const auto monitor = HealthMonitor::with_config(db_, pool_, MonitorConfig{seconds(30), seconds(30), true});

  struct Case {
    std::string name;
    bool healthy;
    std::optional<std::string> error_start;  // the error's beginning, or no error
    bool has_caps;
    bool slow;  // ends at the one-second limit
  };
  const std::vector<Case> cases = {
      {"everything", true, std::nullopt, true, false},
      {"fixture", true, std::nullopt, true, false},
      {"nobody", false, "Connection failed: ", false, false},
      // Through the gateway's own path: its failure or its time-out, in Docker words.
      {"docker-nobody", false, "Docker ", false, false},
      {"Docker-nobody", false, "Connection failed: ", false, false},
      {"silent-lists", false, std::nullopt, true, true},
      {"silent-init", false, "Health check timed out", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HealthCheckResult r = (c.slow ? quick : monitor).check_server_health(c.name);
    EXPECT_EQ(r.server_name, c.name);
    EXPECT_EQ(r.is_healthy, c.healthy);
    ASSERT_EQ(r.error.has_value(), c.error_start.has_value()) << r.error.value_or("");
    if (c.error_start) {
      EXPECT_TRUE(r.error->starts_with(*c.error_start)) << *r.error;
    }
    EXPECT_EQ(r.capabilities.has_value(), c.has_caps);
    if (c.slow) {
      EXPECT_GE(r.response_time, milliseconds(950));
      EXPECT_LT(r.response_time, milliseconds(4000));
    }
  }
  const auto everything = monitor.check_server_health("everything").capabilities.value();
  EXPECT_GT(everything.tools, 0u);
  EXPECT_GT(everything.prompts, 0u);
  EXPECT_GT(everything.resources, 0u);
  EXPECT_TRUE(everything.tools_available && everything.prompts_available && everything.resources_available);
  // The fixture serves tools only: its other listings fail and count as empty.
  EXPECT_EQ(monitor.check_server_health("fixture").capabilities,
            (ServerCapabilities{5, 0, 0, true, false, false}));
  EXPECT_EQ(quick.check_server_health("silent-lists").capabilities, ServerCapabilities{});
  // The probe changes nothing in the monitor.
  EXPECT_TRUE(monitor.get_health_status().empty());
  EXPECT_TRUE(quick.get_health_status().empty());
}

TEST_F(HealthCheckTest, AGatewayServerIsProbedByItsToolsAlone) {
  orv::testing::TempDir scratch;
  const std::string path = kInterop + "/fake_docker:" + std::getenv("PATH");
  env_.set("PATH", path.c_str());
  env_.set("FAKE_DOCKER_ARGS", (scratch.path() / "args").c_str());
  env_.set("FAKE_DOCKER_SERVERS", nullptr);
  // The gateway's start is not what this measures: a generous limit.
  const auto monitor = HealthMonitor::with_config(db_, pool_, MonitorConfig{seconds(30), seconds(30), true});
  const HealthCheckResult r = monitor.check_server_health("docker-fetch");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(r.is_healthy);
  const ServerCapabilities caps = r.capabilities.value();
  EXPECT_GT(caps.tools, 0u);
  EXPECT_EQ(caps, (ServerCapabilities{caps.tools, 0, 0, true, false, false}));
  // Tools without prompts or resources: Degraded in the cache.
  monitor.update_health_cache(r);
  EXPECT_EQ(monitor.get_health_status().at("docker-fetch").status, HealthStatus::Degraded);
}

TEST_F(HealthCheckTest, AllServersReportStoresHealthAndHints) {
  add_server("everything", {kEverything, "stdio"});
  add_server("broken", {(dir_.path() / "missing.js").string()});
  auto [out, err] = run();
  EXPECT_TRUE(out.starts_with("\U0001f3e5 Performing health check...\n\n\U0001f4ca Health Check Results (2 servers):\n"
                              "   \u274c broken ("))
      << out;
  EXPECT_TRUE(contains(out, "ms)\n   \u2705 everything (")) << out;
  EXPECT_TRUE(out.ends_with("\n\n\U0001f4c8 Summary: 1 healthy, 1 unhealthy\n"
                            "\U0001f4a1 Use --detailed for more information about failures\n"
                            "\U0001f4a1 Use start-monitoring --auto-recovery to enable automatic recovery\n"))
      << out;
  EXPECT_FALSE(contains(out, "Error:"));
  EXPECT_EQ(health_of("everything"), "healthy|1");
  EXPECT_EQ(health_of("broken"), "unhealthy|1");
  // Tools of the healthy server were read into the empty catalogue.
  EXPECT_TRUE(contains(err, "[health_monitor] everything tool list CHANGED: 0 \u2192 ")) << err;
  EXPECT_GT(std::stoi(one(*db_, "SELECT COUNT(*) FROM tools")), 0);

  auto [detailed, detailed_err] = run(true);
  EXPECT_TRUE(contains(detailed, "      Error: Connection failed: ")) << detailed;
  EXPECT_TRUE(contains(detailed, "\u2705 everything (")) << detailed;
  EXPECT_TRUE(contains(detailed, "      Tools: ")) << detailed;
}

TEST_F(HealthCheckTest, NoActiveServer) {
  add_server("off", {kFixture});
  exec(*db_, "UPDATE mcp_servers SET active = 0");
  auto [out, err] = run();
  EXPECT_EQ(out,
            "\U0001f3e5 Performing health check...\n\n\U0001f4ca Health Check Results (0 servers):\n\n"
            "\U0001f4c8 Summary: 0 healthy, 0 unhealthy\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(health_of("off"), "unknown|0");
}

TEST_F(HealthCheckTest, ListingFailureEndsTheRun) {
  exec(*db_, "ALTER TABLE mcp_servers RENAME TO gone");
  auto [out, err] = run();
  EXPECT_TRUE(out.starts_with("\U0001f3e5 Performing health check...\n\u274c Health check failed: ")) << out;
  EXPECT_FALSE(contains(out, "Summary"));
}

TEST_F(HealthCheckTest, SingleServerMode) {
  add_server("everything", {kEverything, "stdio"});
  for (bool detailed : {false, true}) {
    auto [out, err] = run(detailed, "everything");
    EXPECT_TRUE(out.starts_with("\U0001f3e5 Performing health check...\n\n\U0001f4ca Health Check Results for: "
                                "everything\n   Status: \u2705 Healthy\n   Response Time: "))
        << out;
    EXPECT_TRUE(contains(out, "ms\n   Tools: ")) << out;
    EXPECT_TRUE(contains(out, " available\n   Prompts: ")) << out;
    EXPECT_TRUE(contains(out, " available\n   Resources: ")) << out;
    EXPECT_FALSE(contains(out, "Error")) << out;
  }
  // The single mode re-reads no catalogue (the health column is the pool's
  // to write after its handshake).
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM tools"), "0");

  auto [out, err] = run(false, "nobody");
  EXPECT_TRUE(contains(out, "   Status: \u274c Unhealthy\n   Response Time: ")) << out;
  EXPECT_TRUE(contains(out, "\n   Error: Connection failed: ")) << out;
  EXPECT_FALSE(contains(out, "Tools:"));
  const auto logged = texts(*db_, "SELECT category || '|' || message || '|' || (agent_type IS NULL) || "
                                  "(session_id IS NULL) FROM work_logs");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("health|Health check failed for server 'nobody': Connection failed: ")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with("|11")) << logged[0];
}

TEST_F(HealthCheckTest, ChangedCatalogueIsReplacedOnceThenUnchanged) {
  add_server("fixture", {kFixture});
  const auto id = db_->get_server("fixture").value().value().id;
  std::vector<records::Tool> stored;
  for (const char* name : {"echo", "sleep", "exit", "retired"}) stored.push_back(records::Tool{name, "old", std::nullopt});
  ASSERT_TRUE(db_->replace_server_tools(id, stored));

  auto [out, err] = run();
  EXPECT_EQ(err, "[health_monitor] fixture tool list CHANGED: 4 \u2192 5 tools\n");
  EXPECT_EQ(texts(*db_, "SELECT name FROM tools ORDER BY name"),
            (std::vector<std::string>{"add", "echo", "exit", "get_cpu_info", "sleep"}));
  EXPECT_EQ(one(*db_, "SELECT description FROM tools WHERE name = 'echo'"), "Echoes its text");

  // The same names again, listed in another order than stored: unchanged,
  // and without DEBUG nothing reaches standard error.
  auto [again, again_err] = run();
  EXPECT_EQ(again_err, "");
  EXPECT_TRUE(contains(again, "Summary: 1 healthy, 0 unhealthy")) << again;
}

TEST_F(HealthCheckTest, ResyncFollowsTheStoredCountAndTheInterval) {
  add_server("fixture", {kFixture});
  const auto monitor = HealthMonitor::new_(db_, pool_);
  ::testing::internal::CaptureStderr();
  resync_tools(monitor, "fixture");  // empty catalogue: read, replaced, instant recorded
  exec(*db_, "DELETE FROM tools WHERE name = 'add'");
  resync_tools(monitor, "fixture");  // stored and not due: left alone
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[health_monitor] fixture tool list CHANGED: 0 \u2192 5 tools\n");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM tools"), "4");

  // A stop before the listing records no instant: still due next time.
  const auto other = HealthMonitor::new_(db_, pool_);
  resync_tools(other, "nobody");
  EXPECT_TRUE(other.tool_resync_due("nobody"));
}

TEST_F(HealthCheckTest, AutoRecoveryMarksRepeatedFailuresAndDropsThePooledConnection) {
  add_server("everything", {kEverything, "stdio"});
  {
    auto client = pool_->get_connection("everything");
    ASSERT_TRUE(client) << client.error().chain();
    pool_->return_connection("everything", std::move(*client));
  }
  ASSERT_TRUE(pool_->contains("everything"));
  const auto monitor = HealthMonitor::new_(db_, pool_);
  const HealthCheckResult failed{"everything", "Health check timed out", seconds(5), std::nullopt, false};
  for (int i = 0; i < 2; ++i) monitor.update_health_cache(failed);
  monitor.attempt_auto_recovery();  // two failures: not yet a candidate
  EXPECT_EQ(monitor.get_health_status().at("everything").status, HealthStatus::Degraded);
  EXPECT_TRUE(pool_->contains("everything"));

  monitor.update_health_cache(failed);
  monitor.attempt_auto_recovery();
  EXPECT_EQ(monitor.get_health_status().at("everything").status, HealthStatus::Recovering);
  EXPECT_FALSE(pool_->contains("everything"));
  EXPECT_EQ(monitor.get_health_stats().unhealthy, 1u);
}

TEST_F(HealthCheckTest, TwentyChecksInARowKeepThePooledChild) {
  add_server("everything", {kEverything, "stdio"});
  // Children of pools that earlier tests of this process left to finish
  // their late steps are not this pool's.
  const std::set<int> before = orv::testing::live_children("server-everything");
  std::set<int> first;
  for (int i = 0; i < 20; ++i) {
    auto [out, err] = run();
    ASSERT_TRUE(contains(out, "\U0001f4c8 Summary: 1 healthy, 0 unhealthy\n")) << "run " << i << ": " << out;
    std::set<int> now = orv::testing::live_children("server-everything");
    for (int pid : before) now.erase(pid);
    ASSERT_EQ(now.size(), 1u) << "run " << i;
    if (i == 0) first = now;
    EXPECT_EQ(now, first) << "run " << i;
  }
  EXPECT_TRUE(pool_->contains("everything"));
  EXPECT_EQ(health_of("everything"), "healthy|1");
}

}  // namespace
}  // namespace orv::health_monitor
