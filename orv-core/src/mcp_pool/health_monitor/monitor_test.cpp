// The health cache's update rule as a table of result sequences, the
// summary over the cache, the re-sync interval read from the environment,
// the monitoring flag, and the process-wide slot filled once.
#include "health_monitor/monitor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/scoped_env.h"

namespace orv::health_monitor {
namespace {

using std::chrono::milliseconds;

// Feeds hand-made probe results to a HealthMonitor and checks the cache entries, statistics,
// re-sync instants and monitoring flag it reports back. No server is contacted: the monitors get
// null database and pool handles, and `result` and `caps` build the records a probe would return,
// under the name "srv" unless a test renames them. Monitors are local to their test, so no cache
// carries over from one test to the next. The last test alone starts the probe loop, and it has to
// stop that loop before its locals go away.
HealthCheckResult result(bool healthy, int ms, std::optional<ServerCapabilities> caps = std::nullopt,
                         std::optional<std::string> error = std::nullopt) {
  return HealthCheckResult{"srv", std::move(error), milliseconds(ms), caps, healthy};
}

// The availability flags follow from the counts, as they do in the probe: caps(3, 0, 4) has tools
// and resources available and prompts not.
ServerCapabilities caps(std::uint64_t tools, std::uint64_t prompts, std::uint64_t resources) {
  return {tools, prompts, resources, tools > 0, prompts > 0, resources > 0};
}

HealthMonitor bare_monitor() { return HealthMonitor::new_(nullptr, nullptr); }

// One row of the table: `results` are fed in order to a fresh monitor. `statuses` needs one entry
// per result, since the loop indexes both with the same `i` and does not check the length. The
// remaining fields describe the cache entry after the last result.
struct RuleCase {
  const char* name;
  std::vector<HealthCheckResult> results;
  std::vector<HealthStatus> statuses;  // after each result
  std::uint64_t total_checks;
  std::uint32_t consecutive_failures;
  double success_rate;
  std::int64_t avg_ms;
  bool has_success;
};

TEST(HealthCacheRule, FoldsResultsInto) {
  // The expected averages give a new response time 30% of the weight, starting from 0: 100 ms
  // gives 30, and 200 ms after it gives 0.7 * 30 + 0.3 * 200 = 81. The healthy flag and the status
  // are separate things: a healthy result whose three counts are 0 ends as Unhealthy, yet counts
  // no failure and sets the last success. One kind available gives Degraded, two give Healthy.
  const std::vector<RuleCase> cases = {
      {"first healthy with tools and prompts", {result(true, 100, caps(3, 2, 0))}, {HealthStatus::Healthy},
       1, 0, 100.0, 30, true},
      {"healthy with tools only", {result(true, 10, caps(3, 0, 0))}, {HealthStatus::Degraded}, 1, 0, 100.0, 3,
       true},
      {"healthy with resources only", {result(true, 10, caps(0, 0, 4))}, {HealthStatus::Degraded}, 1, 0, 100.0,
       3, true},
      {"healthy with tools and resources", {result(true, 0, caps(1, 0, 1))}, {HealthStatus::Healthy}, 1, 0,
       100.0, 0, true},
      {"healthy without capabilities", {result(true, 10)}, {HealthStatus::Healthy}, 1, 0, 100.0, 3, true},
      {"healthy with nothing available", {result(true, 10, caps(0, 0, 0))}, {HealthStatus::Unhealthy}, 1, 0,
       100.0, 3, true},
      {"three failures in a row",
       {result(false, 0, {}, "x"), result(false, 0, {}, "x"), result(false, 0, {}, "x")},
       {HealthStatus::Degraded, HealthStatus::Degraded, HealthStatus::Unhealthy},
       3, 3, 0.0, 0, false},
      {"moving average of 100 then 200 ms", {result(true, 100), result(true, 200)},
       {HealthStatus::Healthy, HealthStatus::Healthy}, 2, 0, 100.0, 81, true},
      {"a response under a millisecond counts as 0", {result(true, 0)}, {HealthStatus::Healthy}, 1, 0, 100.0, 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The results in the table all carry the name "srv", so a shared monitor would add the counts
    // of one case to the next.
    auto monitor = bare_monitor();
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      monitor.update_health_cache(c.results[i]);
      // Compared after each result and not just at the end, because the failure case has to pass
      // through Degraded twice before the third failure makes it Unhealthy.
      EXPECT_EQ(monitor.get_health_status().at("srv").status, c.statuses[i]) << "after result " << i;
    }
    // The map returned here is a temporary copy, so the entry is copied out; a reference into it
    // would dangle after this statement.
    const ServerHealth entry = monitor.get_health_status().at("srv");
    EXPECT_EQ(entry.server_name, "srv");
    EXPECT_EQ(entry.total_checks, c.total_checks);
    EXPECT_EQ(entry.consecutive_failures, c.consecutive_failures);
    EXPECT_DOUBLE_EQ(entry.success_rate, c.success_rate);
    EXPECT_EQ(entry.avg_response_time.count(), c.avg_ms);
    EXPECT_EQ(entry.last_success.has_value(), c.has_success);
  }
}

TEST(HealthCacheRule, SevenSuccessesThenTwoFailures) {
  auto monitor = bare_monitor();
  for (int i = 0; i < 7; ++i) monitor.update_health_cache(result(true, 10, caps(1, 1, 0)));
  monitor.update_health_cache(result(false, 10, {}, "Connection failed: gone"));
  monitor.update_health_cache(result(false, 10, {}, "Connection failed: gone"));
  const ServerHealth entry = monitor.get_health_status().at("srv");
  EXPECT_EQ(entry.total_checks, 9u);
  EXPECT_EQ(entry.consecutive_failures, 2u);
  EXPECT_EQ(entry.status, HealthStatus::Degraded);
  // Seven of nine checks succeeded: 100 * 7 / 9 = 77.78, which is within 0.05 of 77.8.
  EXPECT_NEAR(entry.success_rate, 77.8, 0.05);
  EXPECT_EQ(entry.last_error, "Connection failed: gone");
  // The capabilities of the last result that had any stay.
  EXPECT_EQ(entry.capabilities, caps(1, 1, 0));
}

TEST(HealthCacheRule, RecoveryClearsTheErrorAndKeepsOldCapabilities) {
  auto monitor = bare_monitor();
  monitor.update_health_cache(result(true, 10, caps(2, 0, 5)));
  monitor.update_health_cache(result(false, 10, {}, "Health check timed out"));
  monitor.update_health_cache(result(false, 10, {}, "Health check timed out"));
  monitor.update_health_cache(result(true, 10));
  const ServerHealth entry = monitor.get_health_status().at("srv");
  EXPECT_EQ(entry.consecutive_failures, 0u);
  // Two of the four checks failed and 100 is still expected. That fits (total checks - failures in
  // a row) / total checks, here (4 - 0) / 4, which also gives the 7 / 9 of the test above; a
  // success resets the run of failures and with it the rate.
  EXPECT_DOUBLE_EQ(entry.success_rate, 100.0);
  EXPECT_FALSE(entry.last_error);
  EXPECT_EQ(entry.capabilities, caps(2, 0, 5));
  EXPECT_EQ(entry.status, HealthStatus::Healthy);
}

TEST(HealthStatsSummary, OverTheCache) {
  auto monitor = bare_monitor();
  // With an empty cache there is nothing to divide by, and the averages are expected to be 0.
  HealthStats empty = monitor.get_health_stats();
  EXPECT_EQ(empty.total_servers, 0u);
  EXPECT_EQ(empty.healthy + empty.degraded + empty.unhealthy + empty.total_checks, 0u);
  EXPECT_DOUBLE_EQ(empty.avg_success_rate, 0.0);
  EXPECT_EQ(empty.avg_response_time.count(), 0);

  auto named = [](std::string name, HealthCheckResult r) {
    r.server_name = std::move(name);
    return r;
  };
  monitor.update_health_cache(named("a", result(true, 100, caps(1, 1, 1))));   // Healthy, 30 ms
  monitor.update_health_cache(named("b", result(true, 204, caps(1, 0, 0))));   // Degraded, 61 ms
  monitor.update_health_cache(named("c", result(false, 0, {}, "down")));       // Degraded
  // With the line before, "c" now has three failures in a row and moves from Degraded to
  // Unhealthy, which leaves "b" as the one degraded server.
  for (int i = 0; i < 2; ++i) monitor.update_health_cache(named("c", result(false, 0, {}, "down")));
  const HealthStats stats = monitor.get_health_stats();
  EXPECT_EQ(stats.total_servers, 3u);
  EXPECT_EQ(stats.healthy, 1u);
  EXPECT_EQ(stats.degraded, 1u);
  EXPECT_EQ(stats.unhealthy, 1u);
  EXPECT_EQ(stats.total_checks, 5u);
  // The mean is taken over servers, not over checks: (100 + 100 + 0) / 3 = 66.7, although 2 of the
  // 5 checks succeeded.
  EXPECT_NEAR(stats.avg_success_rate, 200.0 / 3.0, 1e-9);
  // Whole milliseconds, rounded down: 91 / 3 gives 30.
  EXPECT_EQ(stats.avg_response_time.count(), (30 + 61 + 0) / 3);
  EXPECT_GE(stats.uptime.count(), 0);
  EXPECT_EQ(display_text(summary_of(stats)),
            "Servers: 3 total (\u2705 1 healthy, \u26a0\ufe0f 1 degraded, \u274c 1 unhealthy) | "
            "Success: 66.7% | Avg Response: 30ms | Checks: 5");
}

TEST(ToolResyncInterval, FromTheEnvironment) {
  orv::testing::EnvGuard env;
  env.set("ORV_TOOL_RESYNC_SECS", nullptr);
  EXPECT_EQ(tool_resync_interval().count(), 1800);
  // A number below the minimum falls back to the default and is not raised to the limit: 29 gives
  // 1800, while 30 is accepted. The twenty-digit number does not fit in 64 bits and gives the
  // default too.
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"600", 600}, {"  45  ", 45}, {"+60", 60}, {"29", 1800}, {"30", 30}, {"-5", 1800},
      {"abc", 1800}, {"", 1800},   {"+", 1800}, {"99999999999999999999", 1800}, {"\t90\n", 90},
  };
  for (const auto& [text, secs] : cases) {
    env.set("ORV_TOOL_RESYNC_SECS", text);
    EXPECT_EQ(tool_resync_interval().count(), secs) << '"' << text << '"';
  }
}

TEST(ToolResync, DueUntilRecordedAndAgainAfterTheInterval) {
  orv::testing::EnvGuard env;
  // With the default of 1800 s, the instant recorded below does not fall due again while the test
  // runs.
  env.set("ORV_TOOL_RESYNC_SECS", nullptr);
  auto monitor = bare_monitor();
  EXPECT_TRUE(monitor.tool_resync_due("srv"));
  monitor.record_tool_resync("srv");
  EXPECT_FALSE(monitor.tool_resync_due("srv"));
  EXPECT_TRUE(monitor.tool_resync_due("other"));
  // A copy of the handle sees the same instants.
  HealthMonitor copy = monitor;
  EXPECT_FALSE(copy.tool_resync_due("srv"));
}

TEST(MonitoringFlag, StartTwiceStopAndConfiguration) {
  // The 7 s interval is longer than the 2 s allowed for the stop below, so a stop that slept
  // through the wait would be caught. It also keeps a second pass from starting before the stop.
  auto monitor = HealthMonitor::with_config(nullptr, nullptr,
                                            MonitorConfig{std::chrono::seconds(7), std::chrono::seconds(2), false});
  EXPECT_EQ(monitor.config().check_interval, std::chrono::seconds(7));
  EXPECT_EQ(monitor.config().check_timeout, std::chrono::seconds(2));
  EXPECT_FALSE(monitor.config().auto_recovery);
  const MonitorConfig defaults = bare_monitor().config();
  EXPECT_EQ(defaults.check_interval, std::chrono::seconds(30));
  EXPECT_EQ(defaults.check_timeout, std::chrono::seconds(5));
  EXPECT_TRUE(defaults.auto_recovery);

  EXPECT_FALSE(monitor.is_monitoring());
  // The callback holds references to `passes` and `mu` and runs on the loop's thread. Both are
  // destroyed before `monitor`, which is declared earlier, so stop_monitoring has to end the loop
  // before the test body returns.
  int passes = 0;
  std::mutex mu;
  // Without a database a pass fails at its listing; the loop goes on.
  ASSERT_TRUE(monitor.start_monitoring([&](const HealthMonitor&) {
    std::lock_guard lock(mu);
    ++passes;
  }));
  // This second start passes no callback and must leave the running loop and its callback as they
  // are.
  EXPECT_TRUE(monitor.start_monitoring());
  EXPECT_TRUE(monitor.is_monitoring());
  auto passes_now = [&] {
    std::lock_guard lock(mu);
    return passes;
  };
  // The first pass runs at once; the next one would wait for the interval.
  for (int i = 0; i < 500 && passes_now() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  const auto before = std::chrono::steady_clock::now();
  monitor.stop_monitoring();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the stop waits out the interval";
  EXPECT_FALSE(monitor.is_monitoring());
  // The loop has ended by now, so the count is final.
  EXPECT_EQ(passes_now(), 1);
}

}  // namespace
}  // namespace orv::health_monitor
