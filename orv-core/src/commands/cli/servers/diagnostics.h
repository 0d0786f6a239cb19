// The diagnostics verbs of MCP servers and of the health monitor:
// `health-check` (every active server through the connection pool, or
// through timed inspector probes with --metrics), `test`, `debug`,
// `analyze` and `validate` (inspector probes of one server or of a command
// line not yet registered), `stop-monitoring` and `health-dashboard`.
//
// A server that fails a probe, a connection or a listing is reported in its
// line and the verb still succeeds; errors are the database's, the
// inspector's when it cannot run at all, and the verbs' own ("Server not
// found: {name}"). Reports go to standard output, DEBUG lines to standard
// error. Each verb runs on the caller's thread over the shared Database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}
namespace orv::health_monitor {
class HealthMonitor;
}

namespace orv::cli::servers {

using DatabasePtr = std::shared_ptr<db::Database>;
using PoolPtr = std::shared_ptr<connection_pool::ConnectionPool>;

// Without `metrics`: each active server's pooled connection and tool list.
// With it: one basic inspector probe per server, timed, and a summary.
Status health_check(const DatabasePtr& db, const PoolPtr& pool, bool metrics);

// One probe of a registered server in `test_type` (basic, full,
// performance) and its PASS or FAIL verdict.
Status test_server(db::Database& db, std::string_view name, std::string_view test_type);

// One inspector run of `method` against a registered server; without a
// method, the methods to choose from.
Status debug_server(db::Database& db, std::string_view name, const std::optional<std::string>& method);

// A basic and a performance probe, the reliability score and the average
// response time; with `output`, the JSON report written there.
Status analyze_server(db::Database& db, std::string_view name, const std::optional<std::string>& output);

// The inspector's probe of `command args` before it is registered; nothing
// is stored.
Status validate_server(std::string_view command, const std::vector<std::string>& args, bool detailed);

// Clears the running switch of this process's health monitor, if one exists.
Status stop_monitoring();

// The health report, once (refresh 0) or redrawn every `refresh` seconds
// until the process is interrupted. Before every report one probe pass over
// the active servers (5 s each) is folded into the dashboard's own monitor,
// so the figures are those of now.
Status health_dashboard(const DatabasePtr& db, const PoolPtr& pool, std::uint64_t refresh);

// One probe pass over the active servers into `monitor`'s cache.
Status probe_active_servers(db::Database& db, const health_monitor::HealthMonitor& monitor);

// The report of `monitor`'s cache and summary; the service line and its hint
// look at the process-wide monitor.
void print_health_report(const health_monitor::HealthMonitor& monitor);

// An instant as the analyze report writes it: RFC 3339 in UTC with the
// offset "+00:00", the fraction of the second in 3, 6 or 9 digits as it
// needs, none when it is zero.
std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);

}  // namespace orv::cli::servers
