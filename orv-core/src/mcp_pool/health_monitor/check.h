// The health check of `health-check-detailed`: one named server, or a pass
// over every active server that records each outcome in the monitor's cache
// and in `mcp_servers`, re-reads the tool catalogue of healthy servers that
// are due, runs automatic recovery and prints a report. The probe loop of
// HealthMonitor::start_monitoring runs the same pass.
//
// Servers are probed one after another on the calling thread. Reports go to
// standard output; the "tool list CHANGED" line to standard error.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health_monitor/monitor.h"
#include "util/error.h"

namespace orv::health_monitor {

struct CheckRequest {
  bool detailed = false;               // capability and error lines in the all-servers report
  std::optional<std::string> server;   // probe only this one
  std::filesystem::path core_db_path;  // the work log of a failed single probe
};

// The handler of `health-check-detailed`; every failure is reported in its
// output, so it has no result.
void check_all(const CheckRequest& request, HealthMonitor::DatabasePtr db, HealthMonitor::PoolPtr pool);

// One pass over the active servers, by name: probe, cache, `health_status`,
// the tool re-sync of a healthy server, then automatic recovery when the
// monitor's configuration asks for it. Fails only when the servers cannot
// be listed.
Result<std::vector<HealthCheckResult>> run_pass(const HealthMonitor& monitor);

// Compares a healthy server's listed tools with the stored catalogue when
// the catalogue is empty or due, and replaces it (with the intent
// embeddings) when they differ.
void resync_tools(const HealthMonitor& monitor, std::string_view server_name);

// The lines of the all-servers report, after the pass.
std::string pass_report(const std::vector<HealthCheckResult>& results, bool detailed);

}  // namespace orv::health_monitor
