// HealthMonitor: one process's picture of the health of its MCP servers. A
// cache of per-server records fed by probe results, the monitoring flag and
// its probe loop, the instant each server's tool list was last compared with
// the stored catalogue, and a small configuration; and the process-wide
// monitor slot.
//
// Thread-safe. A HealthMonitor is a handle: copies share the cache, the flag
// and the re-sync instants, each behind a mutex of its own, held only for
// the map or flag operation and never across a probe or a database call.
// A lock whose holder failed inside is taken over: the operations carry on
// with the data they find (start_monitoring excepted, which refuses).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "health_monitor/health_state.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::health_monitor {

using HealthStatus = ServerHealthState;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

struct MonitorConfig {
  // How often the probe loop of start_monitoring passes over the servers.
  std::chrono::nanoseconds check_interval = std::chrono::seconds(30);
  // The probe's limit for obtaining a connection and for its listings.
  std::chrono::nanoseconds check_timeout = std::chrono::seconds(5);
  // Whether a pass over all servers ends with automatic recovery.
  bool auto_recovery = true;
};

struct ServerCapabilities {
  std::uint64_t tools = 0;
  std::uint64_t prompts = 0;
  std::uint64_t resources = 0;
  bool tools_available = false;
  bool prompts_available = false;
  bool resources_available = false;
  friend bool operator==(const ServerCapabilities&, const ServerCapabilities&) = default;
};

// The outcome of one probe.
struct HealthCheckResult {
  std::string server_name;
  std::optional<std::string> error;
  std::chrono::nanoseconds response_time{0};
  std::optional<ServerCapabilities> capabilities;
  bool is_healthy = false;
};

// The cache entry of one server.
struct ServerHealth {
  std::string server_name;
  std::optional<std::string> last_error;
  std::chrono::milliseconds avg_response_time{0};  // moving average, whole ms
  ServerCapabilities capabilities;  // from the latest result that had any
  WallClock::time_point last_check;
  std::uint64_t total_checks = 0;
  double success_rate = 0;  // percent
  std::optional<WallClock::time_point> last_success;
  std::uint32_t consecutive_failures = 0;
  HealthStatus status = HealthStatus::Unknown;
};

struct HealthStats {
  std::uint64_t total_servers = 0;
  std::uint64_t healthy = 0;
  std::uint64_t degraded = 0;
  std::uint64_t unhealthy = 0;  // Unhealthy and Recovering
  double avg_success_rate = 0;  // percent
  std::uint64_t total_checks = 0;
  std::chrono::milliseconds avg_response_time{0};
  std::chrono::nanoseconds uptime{0};
};

// The summary line's values (health_state.h) of a statistics record.
HealthSummary summary_of(const HealthStats& stats);

class HealthMonitor {
 public:
  using DatabasePtr = std::shared_ptr<db::Database>;
  using PoolPtr = std::shared_ptr<connection_pool::ConnectionPool>;
  // Called after each pass of the probe loop, on the loop's thread.
  using PassCallback = std::function<void(const HealthMonitor&)>;

  // The default configuration (30 s, 5 s, automatic recovery on), empty
  // maps, not monitoring, started now. Neither fails.
  static HealthMonitor new_(DatabasePtr db, PoolPtr pool);
  static HealthMonitor with_config(DatabasePtr db, PoolPtr pool, MonitorConfig config);

  // Probes one server (health_monitor/probe.cpp); never fails: every failure
  // is described in the result. Changes nothing in the monitor.
  HealthCheckResult check_server_health(std::string_view server_name) const;

  // Folds a probe result into the server's cache entry.
  void update_health_cache(const HealthCheckResult& result) const;
  HealthStats get_health_stats() const;
  // A copy of the whole cache.
  std::map<std::string, ServerHealth> get_health_status() const;
  bool is_monitoring() const;

  // Sets the monitoring flag and starts the probe loop: a pass over every
  // active server (health_monitor/check.h) at once and then every
  // `check_interval` (0 counting as 1 s), with automatic recovery when the
  // configuration asks for it, until stop_monitoring. `after_each_pass`, when
  // given, runs after every pass. Already monitoring: success, nothing done.
  Status start_monitoring(PassCallback after_each_pass = {}) const;
  // Clears the flag and ends the loop; waits for a running pass to finish
  // (unless called from the loop itself).
  void stop_monitoring() const;

  // Marks every Unhealthy server with more than two failures in a row as
  // Recovering and drops its pooled connection (health_monitor/check.cpp).
  void attempt_auto_recovery() const;

  // Whether the server's tool list is due for comparison: no instant
  // recorded, or `tool_resync_interval` passed since it.
  bool tool_resync_due(std::string_view server_name) const;
  void record_tool_resync(std::string_view server_name) const;

  const DatabasePtr& db() const { return db_; }
  const PoolPtr& pool() const { return pool_; }
  const MonitorConfig& config() const { return config_; }
  Clock::time_point started_at() const { return started_at_; }

  struct State;  // the shared maps and flag (monitor.cpp)

 private:
  HealthMonitor(DatabasePtr db, PoolPtr pool, MonitorConfig config);

  DatabasePtr db_;
  PoolPtr pool_;
  std::shared_ptr<State> state_;
  MonitorConfig config_;
  Clock::time_point started_at_;
};

// The interval after which a server's tool list is due again:
// ORV_TOOL_RESYNC_SECS (trimmed, an optional leading "+", at least 30), else
// 1800 s. Read afresh at every call.
std::chrono::seconds tool_resync_interval();

// The process-wide monitor: empty until the first fill, then the same
// monitor for the rest of the process.
std::optional<HealthMonitor> global_monitor();
// Fills the slot with `make()` when it is empty (once, whoever races) and
// returns the monitor it holds.
HealthMonitor fill_global_monitor(const std::function<HealthMonitor()>& make);

}  // namespace orv::health_monitor
