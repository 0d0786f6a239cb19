// health-stats through its handler, in this process: with no process-wide
// monitor (the whole report pinned), then with a monitor started in-process
// against the reference MCP server, whose passes the report shows, active and
// then stopped.
#include "cli/commands/health.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "cli/dispatch.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "health_monitor/monitor.h"
#include "support/core_db.h"
#include "support/core_project.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::cli::cmd {
namespace {

namespace fs = std::filesystem;
namespace hm = health_monitor;

const std::string kEverything =
    std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

class HealthStatsHandler : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    orv::testing::exec(*db_, "DELETE FROM tools; DELETE FROM mcp_servers;");
    context_.phase = Phase::CoreDatabase;
    context_.root = project::Root{dir_.path()};
    context_.core_db = db_;
  }

  std::string stats() {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(handle(HealthStats{}, context_));
    return ::testing::internal::GetCapturedStdout();
  }

  DispatchContext context_;
};

// First in this file: the process-wide slot is still empty.
TEST_F(HealthStatsHandler, WithoutAProcessMonitor) {
  ASSERT_FALSE(hm::global_monitor());
  EXPECT_EQ(stats(),
            "\U0001f4c8 Health Statistics\n"
            "==================================================\n"
            "\U0001f4ca Overall Statistics:\n"
            "   Total Servers: 0\n"
            "   Healthy: 0 (0%)\n"
            "   Degraded: 0 (0%)\n"
            "   Unhealthy: 0 (0%)\n"
            "\n\u26a1 Performance Metrics:\n"
            "   Overall Success Rate: 0.0%\n"
            "   Average Response Time: 0ms\n"
            "   Total Health Checks: 0\n"
            "\n\U0001f3e5 Monitoring Service: \U0001f534 Not Started (no background monitoring)\n");
}

TEST_F(HealthStatsHandler, ShowsThePassesOfTheProcessMonitor) {
  auto id = db_->upsert_server(
      "everything", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kEverything, "stdio"}}), std::nullopt);
  ASSERT_TRUE(id) << id.error().chain();
  // A pool of this test's own: the process-wide one keeps the database of
  // the first test that asked for it.
  auto pool = connection_pool::ConnectionPool::new_(db_);
  const hm::HealthMonitor monitor = hm::fill_global_monitor([&] {
    return hm::HealthMonitor::with_config(db_, pool,
                                          hm::MonitorConfig{std::chrono::seconds(1), std::chrono::seconds(5), false});
  });
  ASSERT_TRUE(monitor.start_monitoring());
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const std::string active = stats();
  const auto entry = monitor.get_health_status().at("everything");
  EXPECT_GE(entry.total_checks, 2u) << active;
  EXPECT_FALSE(entry.last_error) << *entry.last_error;
  EXPECT_NE(active.find("   Total Servers: 1\n   Healthy: 1 (100%)\n   Degraded: 0 (0%)\n   Unhealthy: 0 (0%)\n"),
            std::string::npos)
      << active;
  EXPECT_NE(active.find("   Overall Success Rate: 100.0%\n"), std::string::npos) << active;
  EXPECT_EQ(active.find("   Total Health Checks: 0\n"), std::string::npos) << active;
  EXPECT_NE(active.find("\n\U0001f5a5\ufe0f  Server Breakdown:\n   \u2705 everything: 100.0% success, "),
            std::string::npos)
      << active;
  EXPECT_TRUE(active.ends_with("\n\U0001f3e5 Monitoring Service: \U0001f7e2 Active (background monitoring enabled)\n"))
      << active;

  monitor.stop_monitoring();
  EXPECT_TRUE(stats().ends_with("\U0001f3e5 Monitoring Service: \U0001f7e1 Inactive (service exists but stopped)\n"));
}

}  // namespace
}  // namespace orv::cli::cmd
