// Handlers of the health commands: health-check-detailed (the check of
// health_monitor/check.h), start-monitoring (the process-wide monitor and
// its probe loop, in the foreground until interrupted) and health-stats.
#include "cli/commands/health.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/dispatch.h"
#include "connection_pool/pool.h"
#include "db/core_path.h"
#include "db/database.h"
#include "health_monitor/check.h"
#include "health_monitor/monitor.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

namespace hm = health_monitor;

Status no_database() { return fail("the core database is not open"); }

connection_pool::ConnectionPoolPtr process_pool(DispatchContext& context) {
  return connection_pool::ConnectionPool::global(context.core_db);
}

std::string_view status_mark(hm::HealthStatus status) {
  switch (status) {
    case hm::HealthStatus::Healthy:
      return "\u2705";
    case hm::HealthStatus::Degraded:
      return "\u26a0\ufe0f ";
    case hm::HealthStatus::Unhealthy:
      return "\u274c";
    case hm::HealthStatus::Recovering:
      return "\U0001f504";
    case hm::HealthStatus::Unknown:
      break;
  }
  return "\u2753";
}

std::uint64_t share(std::uint64_t count, std::uint64_t total) { return total == 0 ? 0 : count * 100 / total; }

// Longer than anyone waits; keeps the loop's deadline arithmetic in range.
constexpr std::uint64_t kLongestIntervalSecs = 100ull * 365 * 24 * 3600;

}  // namespace

orv::Status handle(const HealthCheckDetailed& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  hm::check_all(hm::CheckRequest{command.detailed, command.server, db::core_db_path(context.root.path)},
                context.core_db, process_pool(context));
  return {};
}

orv::Status handle(const StartMonitoring& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  project::print_text("\U0001f3e5 Starting health monitoring service...\n");
  const hm::MonitorConfig config{std::chrono::seconds(std::min(command.interval, kLongestIntervalSecs)),
                                 std::chrono::seconds(5), command.auto_recovery};
  auto pool = process_pool(context);
  const hm::HealthMonitor monitor = hm::fill_global_monitor(
      [&] { return hm::HealthMonitor::with_config(context.core_db, pool, config); });

  // A pass's summary line waits until the lines below are out.
  auto header = std::make_shared<std::mutex>();
  {
    std::lock_guard lock(*header);
    auto started = monitor.start_monitoring([header](const hm::HealthMonitor& m) {
      std::lock_guard printing(*header);
      project::print_text(hm::display_text(hm::summary_of(m.get_health_stats())) + "\n");
    });
    if (!started) return fail(started.error());
    project::print_text(fmt::format(
        "\u2705 Health monitoring service started successfully\n   \u23f0 Check interval: {}s\n"
        "   \U0001f504 Auto-recovery: {}\n",
        command.interval, command.auto_recovery ? "enabled" : "disabled"));
  }
  // In the foreground until interrupted, or until the monitor is stopped.
  while (monitor.is_monitoring()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return {};
}

orv::Status handle(const HealthStats&, DispatchContext& context) {
  if (!context.core_db) return no_database();
  const std::optional<hm::HealthMonitor> global = hm::global_monitor();
  // The process-wide monitor holds what this process has checked; without
  // one a fresh monitor reports an empty cache.
  const hm::HealthMonitor monitor = global ? *global : hm::HealthMonitor::new_(context.core_db, process_pool(context));
  const hm::HealthStats stats = monitor.get_health_stats();
  const auto cache = monitor.get_health_status();

  std::string out = "\U0001f4c8 Health Statistics\n" + std::string(50, '=') + "\n";
  out += "\U0001f4ca Overall Statistics:\n";
  out += fmt::format("   Total Servers: {}\n", stats.total_servers);
  out += fmt::format("   Healthy: {} ({}%)\n", stats.healthy, share(stats.healthy, stats.total_servers));
  out += fmt::format("   Degraded: {} ({}%)\n", stats.degraded, share(stats.degraded, stats.total_servers));
  out += fmt::format("   Unhealthy: {} ({}%)\n", stats.unhealthy, share(stats.unhealthy, stats.total_servers));
  out += "\n\u26a1 Performance Metrics:\n";
  out += fmt::format("   Overall Success Rate: {:.1f}%\n", stats.avg_success_rate);
  out += fmt::format("   Average Response Time: {}ms\n", stats.avg_response_time.count());
  out += fmt::format("   Total Health Checks: {}\n", stats.total_checks);
  if (!cache.empty()) {
    std::vector<const hm::ServerHealth*> entries;
    for (const auto& [name, entry] : cache) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->success_rate > b->success_rate; });
    out += "\n\U0001f5a5\ufe0f  Server Breakdown:\n";
    for (const auto* e : entries)
      out += fmt::format("   {} {}: {:.1f}% success, {}ms avg, {} checks\n", status_mark(e->status), e->server_name,
                         e->success_rate, e->avg_response_time.count(), e->total_checks);
  }
  const char* service = !global                 ? "\U0001f534 Not Started (no background monitoring)"
                        : global->is_monitoring() ? "\U0001f7e2 Active (background monitoring enabled)"
                                                  : "\U0001f7e1 Inactive (service exists but stopped)";
  out += fmt::format("\n\U0001f3e5 Monitoring Service: {}\n", service);
  project::print_text(out);
  return {};
}

}  // namespace orv::cli::cmd
