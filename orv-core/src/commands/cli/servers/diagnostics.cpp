// The diagnostics verbs; see diagnostics.h.
#include "cli/servers/diagnostics.h"

#include <fmt/format.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include "connection_pool/pool.h"
#include "daemon/task_frame.h"
#include "db/database.h"
#include "db/servers.h"
#include "health_monitor/health_state.h"
#include "health_monitor/monitor.h"
#include "inspector_launch/config.h"
#include "inspector_launch/probe.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/universal_client.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

namespace hm = health_monitor;
namespace il = inspector_launch;

void say(std::string_view line) { project::print_line(line); }

Error not_found(std::string_view name) { return Error(fmt::format("Server not found: {}", name)); }

// The registered server `name`, or the verb's error.
Status require_server(db::Database& db, std::string_view name) {
  auto row = db.get_server(name);
  if (!row) return fail(row.error());
  if (!*row) return fail(not_found(name));
  return {};
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

Status health_check_pooled(const PoolPtr& pool, const std::vector<db::ServerListRow>& servers) {
  say(fmt::format("\U0001f3e5 Health Check - Testing {} active servers...", servers.size()));
  say("");
  for (const auto& server : servers) {
    project::print_text(fmt::format("  Testing {}: ", server.name));
    auto client = pool->get_connection(server.name);
    if (!client) {
      say(fmt::format("\u274c Connection failed: {}", client.error().message()));
      continue;
    }
    auto tools = client->list_tools();
    pool->return_connection(server.name, std::move(*client));
    if (!tools)
      say(fmt::format("\u274c Tool discovery failed: {}", tools.error().message()));
    else if (!tools->empty())
      say(fmt::format("\u2705 Healthy ({} tools)", tools->size()));
    else
      say("\u26a0\ufe0f  Connected but no tools available");
  }
  return {};
}

Status health_check_metrics(db::Database& db, const std::vector<db::ServerListRow>& servers) {
  say(fmt::format("\U0001f3e5 Health Check with Metrics - Testing {} active servers...", servers.size()));
  auto config = il::config_from_database(db);
  if (!config) return fail(config.error());
  std::uint64_t healthy = 0;
  std::uint64_t total_ms = 0;
  for (const auto& server : servers) {
    project::print_text(fmt::format("  Testing {}: ", server.name));
    auto report = il::probe_server(config->path(), server.name, "basic");
    if (!report) {
      say(report.error().chain());
    } else if (report->success) {
      say(fmt::format("\u2705 Healthy ({}ms)", report->total_time_ms));
      ++healthy;
      total_ms += report->total_time_ms;
    } else {
      say("\u274c Failed tests");
    }
  }
  say("\U0001f4ca Health Summary:");
  say(fmt::format("  Healthy: {}/{} servers", healthy, servers.size()));
  if (healthy > 0) say(fmt::format("  Avg Response: {}ms", total_ms / healthy));
  return {};
}

std::string service_line(const std::optional<hm::HealthMonitor>& global) {
  if (!global) return "\U0001f534 Not Started";
  return global->is_monitoring() ? "\U0001f7e2 Active" : "\U0001f534 Stopped";
}

}  // namespace

std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
  using namespace std::chrono;
  return daemon::last_run_stamp(system_clock::time_point(
      duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos))));
}

Status health_check(const DatabasePtr& db, const PoolPtr& pool, bool metrics) {
  auto servers = db->list_active_servers();
  if (!servers) return fail(servers.error());
  if (servers->empty()) {
    say("\U0001f3e5 Health Check - No active servers to test (disabled servers skipped)");
    return {};
  }
  if (metrics) return health_check_metrics(*db, *servers);
  return health_check_pooled(pool, *servers);
}

Status test_server(db::Database& db, std::string_view name, std::string_view test_type) {
  if (auto found = require_server(db, name); !found) return found;
  say(fmt::format("\U0001f9ea Testing server: {} ({})", name, test_type));
  auto config = il::config_from_database(db);
  if (!config) return fail(config.error());
  auto report = il::probe_server(config->path(), name, test_type);
  if (!report) return fail(report.error());
  say("\U0001f4ca Test Results:");
  for (const auto& r : report->results) {
    const bool optional = r.method == "prompts/list" || r.method == "resources/list";
    const char* mark = r.success ? "\u2705" : optional ? "\u26a0\ufe0f " : "\u274c";
    const char* suffix = !r.success && optional ? " (optional, not implemented)" : "";
    say(fmt::format("  {} {} ({}ms){}", mark, r.method, r.response_time_ms, suffix));
  }
  say(fmt::format("\u23f1\ufe0f  Total Duration: {}ms", report->total_time_ms));
  say(fmt::format("\U0001f3af Overall: {}", report->success ? "PASS" : "FAIL"));
  return {};
}

Status debug_server(db::Database& db, std::string_view name, const std::optional<std::string>& method) {
  if (auto found = require_server(db, name); !found) return found;
  say(fmt::format("\U0001f41b Debugging server: {}", name));
  auto config = il::config_from_database(db);
  if (!config) return fail(config.error());
  if (method) {
    say(fmt::format("  Testing method: {}", *method));
    auto ok = il::config_command(config->path(), name, *method);
    if (!ok) return fail(ok.error());
    say(fmt::format("  Result: {}", *ok ? "\u2705 SUCCESS" : "\u274c FAILED"));
  } else {
    say("  Use --method to specify a method to test");
    say("  Available methods: tools/list, prompts/list, resources/list");
  }
  return {};
}

Status analyze_server(db::Database& db, std::string_view name, const std::optional<std::string>& output) {
  if (auto found = require_server(db, name); !found) return found;
  mcp_client::debug_line(fmt::format("\U0001f52c Analyzing server: {}", name));
  auto config = il::config_from_database(db);
  if (!config) return fail(config.error());
  auto basic = il::probe_server(config->path(), name, "basic");
  if (!basic) return fail(basic.error());
  // Run for its timing only; the report stands on the basic probe.
  auto performance = il::probe_server(config->path(), name, "performance");
  if (!performance) return fail(performance.error());

  const int score = basic->success ? 100 : 50;
  double sum = 0;
  for (const auto& r : basic->results) sum += static_cast<double>(r.response_time_ms);
  const double average = basic->results.empty() ? 0.0 : sum / static_cast<double>(basic->results.size());

  say("\U0001f4ca Analysis Results:");
  say(fmt::format("  \U0001f3af Reliability Score: {}/100", score));
  say(fmt::format("  \u26a1 Avg Response Time: {:.1f}ms", average));
  say(fmt::format("  \U0001f527 Test Methods: {}", basic->results.size()));
  if (!basic->success) {
    say("\U0001f4a1 Recommendations:");
    say("  - Check server configuration and dependencies");
    say("  - Verify all required capabilities are implemented");
  }
  if (output) {
    nlohmann::json results = nlohmann::json::array();
    for (const auto& r : basic->results)
      results.push_back({{"error", nullptr},
                         {"method", r.method},
                         {"response_time_ms", r.response_time_ms},
                         {"success", r.success}});
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    // nlohmann::json keeps its keys sorted, which is the report's order.
    const nlohmann::json report = {{"avg_response_time_ms", average},
                                   {"reliability_score", score},
                                   {"server_name", std::string(name)},
                                   {"test_results", std::move(results)},
                                   {"timestamp", rfc3339_utc(secs.count(), static_cast<std::uint32_t>(nanos))}};
    std::ofstream file(*output, std::ios::binary | std::ios::trunc);
    file << report.dump(2);
    file.close();
    if (!file) return fail(Error(fmt::format("write {}", *output)));
    say(fmt::format("\U0001f4c4 Report saved to: {}", *output));
  }
  return {};
}

Status validate_server(std::string_view command, const std::vector<std::string>& args, bool detailed) {
  mcp_client::debug_line("\U0001f50d Validating server...");
  mcp_client::debug_line(fmt::format("  Command: {}", command));
  mcp_client::debug_line(fmt::format("  Args: {}", joined(args)));
  // A throw-away database: nothing of the probe is stored anywhere.
  auto scratch = db::Database::new_(":memory:");
  if (!scratch) return fail(scratch.error());
  auto config = il::config_from_database(**scratch);
  if (!config) return fail(config.error());
  auto result = il::cli_command(command, args);
  if (!result) return fail(result.error());
  if (result->success) {
    say("\u2705 Server validation successful!");
    if (detailed) {
      say(fmt::format("  \U0001f527 Tools: {}", result->tools));
      say(fmt::format("  \U0001f4dd Prompts: {}", result->prompts));
      say(fmt::format("  \U0001f4c4 Resources: {}", result->resources));
    }
    say(fmt::format("  Ready to add with: orv-core connect <name> {} {}", command, joined(args)));
  } else {
    say("\u274c Server validation failed!");
    if (result->error) say(fmt::format("  Error: {}", *result->error));
  }
  return {};
}

Status stop_monitoring() {
  auto global = hm::global_monitor();
  if (!global) {
    say("\u26a0\ufe0f  Health monitoring service is not running");
    return {};
  }
  global->stop_monitoring();
  say("\u2705 Health monitoring service stopped");
  return {};
}

Status probe_active_servers(db::Database& db, const hm::HealthMonitor& monitor) {
  auto servers = db.list_active_servers();
  if (!servers) return fail(servers.error());
  for (const auto& server : *servers) monitor.update_health_cache(monitor.check_server_health(server.name));
  return {};
}

void print_health_report(const hm::HealthMonitor& monitor) {
  const auto global = hm::global_monitor();
  const hm::HealthStats stats = monitor.get_health_stats();
  const auto entries = monitor.get_health_status();
  std::string out = "\U0001f4ca Overall Health Statistics:\n";
  out += "   " + hm::display_text(hm::summary_of(stats)) + "\n";
  out += "   Monitoring Service: " + service_line(global) + "\n";
  if (!entries.empty()) {
    out += "\n\U0001f5a5\ufe0f  Server Health Details:\n";
    for (const auto& [name, e] : entries) {
      const double rate = std::isnan(e.success_rate) ? 0.0 : std::clamp(e.success_rate, 0.0, 4294967295.0);
      out += fmt::format("   {} {} ({}% success, {}ms avg)\n", hm::display_text(e.status), name,
                         static_cast<std::uint64_t>(rate), e.avg_response_time.count());
      if (e.consecutive_failures > 0)
        out += fmt::format("      \u26a0\ufe0f  {} consecutive failures\n", e.consecutive_failures);
      out += fmt::format("      Tools: {}, Prompts: {}, Resources: {}\n", e.capabilities.tools,
                         e.capabilities.prompts, e.capabilities.resources);
    }
  } else {
    out += "\n\u26a0\ufe0f  No health data available. Run health-check to populate data.\n";
  }
  out += "\n\U0001f4a1 Recommendations:\n";
  if (stats.unhealthy > 0) {
    out += fmt::format("   \u2022 {} unhealthy servers need attention\n", stats.unhealthy);
    out += "   \u2022 Run: orv-core health-check-detailed\n";
  }
  if (!global) out += "   \u2022 Start monitoring: orv-core start-monitoring --auto-recovery\n";
  if (stats.avg_success_rate < 90) out += fmt::format("   \u2022 Overall success rate is low: {:.1f}%\n", stats.avg_success_rate);
  project::print_text(out);
}

Status health_dashboard(const DatabasePtr& db, const PoolPtr& pool, std::uint64_t refresh) {
  const hm::HealthMonitor monitor = hm::HealthMonitor::with_config(
      db, pool, hm::MonitorConfig{std::chrono::seconds(30), std::chrono::seconds(5), false});
  const std::string rule(80, '=');
  if (refresh == 0) {
    say("\U0001f3e5 Health Dashboard");
    say(rule);
    if (auto probed = probe_active_servers(*db, monitor); !probed) return probed;
    print_health_report(monitor);
    return {};
  }
  say(fmt::format("\U0001f3e5 Health Dashboard (refreshing every {}s, press Ctrl+C to stop)", refresh));
  say(rule);
  // Longer than anyone waits; keeps the sleep's arithmetic in range.
  const auto pause = std::chrono::seconds(std::min<std::uint64_t>(refresh, 100ull * 365 * 24 * 3600));
  while (true) {
    project::print_text("\x1b[2J\x1b[1;1H");
    if (auto probed = probe_active_servers(*db, monitor); !probed) return probed;
    print_health_report(monitor);
    say("");
    say(fmt::format("\u23f0 Auto-refreshing every {}s... (press Ctrl+C to stop)", refresh));
    project::flush_stdout();
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace orv::cli::servers
