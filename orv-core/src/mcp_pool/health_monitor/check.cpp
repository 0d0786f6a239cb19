// health-check-detailed: the single probe, the pass over all servers with
// its tool re-sync and automatic recovery, and the report.
#include "health_monitor/check.h"

#include <fmt/format.h>

#include <algorithm>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/server_health.h"
#include "db/servers.h"
#include "health_monitor/monitor_state.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/universal_client.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "tool_embeddings/embed_tools.h"
#include "work_logger/work_logger.h"

namespace orv::health_monitor {
namespace {

void debug(const std::string& line) { mcp_client::debug_line(line); }

// Rounds down: 1,999,999 ns gives 1. Zero and negative durations give 0, since a negative count
// cast to unsigned would become a huge number.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// Probes one server and prints the outcome. Unlike run_pass, it does not itself update the health
// cache or the server's row, nor re-read tools. request.server must be set; check_all tests it
// before calling.
void check_one(const HealthMonitor& monitor, const CheckRequest& request) {
  const std::string& name = *request.server;
  const HealthCheckResult result = monitor.check_server_health(name);
  std::string out = fmt::format("\n\U0001f4ca Health Check Results for: {}\n", name);
  out += fmt::format("   Status: {}\n", result.is_healthy ? "\u2705 Healthy" : "\u274c Unhealthy");
  out += fmt::format("   Response Time: {}ms\n", whole_ms(result.response_time));
  if (result.capabilities) {
    out += fmt::format("   Tools: {} available\n", result.capabilities->tools);
    out += fmt::format("   Prompts: {} available\n", result.capabilities->prompts);
    out += fmt::format("   Resources: {} available\n", result.capabilities->resources);
  }
  if (result.error) out += fmt::format("   Error: {}\n", *result.error);
  project::print_text(out);
  // The work log is opened only when there is an error to record, after the result has been
  // printed.
  if (result.error) {
    auto logger = work_logger::WorkLogger::open(request.core_db_path);
    work_logger::log_health_failure_blocking(logger, name, *result.error);
  }
}

}  // namespace

// Brings the stored tool list in line with what the server reports. The database pointer is
// dereferenced unchecked, so callers must have made sure it is open, as run_pass does.
void resync_tools(const HealthMonitor& monitor, std::string_view server_name) {
  db::Database& db = *monitor.db();
  const std::int64_t stored = db::count_server_tools(db, server_name).value_or(0);
  const bool due = monitor.tool_resync_due(server_name);
  // Work is skipped only when tools are stored and no re-sync is due. With 12 stored and not due
  // it returns; with 0 stored it goes on even if not due. A failed count reads as 0 and so also
  // goes on.
  if (stored > 0 && !due) return;
  debug(fmt::format("[health_monitor] re-reading tools for {} (stored={}, due={})", server_name, stored, due));

  auto connection = monitor.pool()->get_connection(server_name);
  // Leaving early here, or at the checks below, skips record_tool_resync, so the attempt is not
  // recorded as done.
  if (!connection) return;
  // The pooled connection goes back whatever the outcome, so the pooled
  // child keeps serving its other callers.
  struct GiveBack {
    const HealthMonitor& monitor;
    std::string_view name;
    mcp_client::UniversalMCPClient& client;
    // Runs on every return after this point. give_back is declared after connection and so is
    // destroyed first, while the client it moves from still exists.
    ~GiveBack() { monitor.pool()->return_connection(std::string(name), std::move(client)); }
  } give_back{monitor, server_name, *connection};

  auto tools = connection->list_tools();
  if (!tools) return;
  auto row = db.get_server(server_name);
  // Two checks: the query may fail, or it may succeed and find no such server.
  if (!row || !*row) return;
  const std::vector<std::string> old_names = db::server_tool_names(db, server_name).value_or(std::vector<std::string>{});
  std::vector<std::string> new_names;
  new_names.reserve(tools->size());
  for (const auto& tool : *tools) new_names.push_back(tool.name);
  // The comparison below depends on order, so the reported names are sorted; a server that lists
  // b, a on one pass and a, b on the next gives the same list.
  std::stable_sort(new_names.begin(), new_names.end());

  if (old_names == new_names) {
    debug(fmt::format("[health_monitor] {} tools unchanged ({})", server_name, new_names.size()));
  } else {
    (void)db.replace_server_tools((*row)->id, *tools);
    (void)tool_embeddings::embed_server_tools(db, server_name, *tools);
    project::print_error_text(fmt::format("[health_monitor] {} tool list CHANGED: {} \u2192 {} tools\n", server_name,
                                          old_names.size(), new_names.size()));
  }
  // Recorded for an unchanged list too, since the server was read successfully either way.
  monitor.record_tool_resync(server_name);
}

// Works in two steps: names are collected under the cache lock, then handled one by one with the
// lock released. A poisoned lock in the first step ends the call with nothing changed.
void HealthMonitor::attempt_auto_recovery() const {
  std::vector<std::string> candidates;
  {
    Held cache(state_->health_cache);
    if (cache.poisoned()) {
      debug(fmt::format("\u26a0\ufe0f  health_cache lock poisoned in attempt_auto_recovery: {}", kPoisonedLockText));
      return;
    }
    // More than 2 means from the third consecutive failure on. An entry already marked Recovering
    // is passed over until its status is Unhealthy again.
    for (const auto& [name, entry] : *cache)
      if (entry.status == HealthStatus::Unhealthy && entry.consecutive_failures > 2) candidates.push_back(name);
  }
  for (const auto& name : candidates) {
    debug(fmt::format("\U0001f504 Attempting auto-recovery for unhealthy server: {}", name));
    {
      Held cache(state_->health_cache);
      if (cache.poisoned()) {
        debug(fmt::format("\u26a0\ufe0f  health_cache lock poisoned marking recovery: {}", kPoisonedLockText));
        // Skips the removal as well, so this server's pooled connection stays.
        continue;
      }
      // The lock was released after collecting, so the entry is looked up again and may be gone.
      if (auto it = cache->find(name); it != cache->end()) it->second.status = HealthStatus::Recovering;
    }
    // Called outside the lock's scope, so the cache is not held during the removal. Dropping the
    // pooled connection is the whole recovery step; nothing here reconnects.
    pool_->remove_connection(name);
    debug(fmt::format("\u2705 Auto-recovery attempt completed for: {}", name));
  }
}

// Probes each active server in turn. An unhealthy server or a failed health write does not stop
// the pass; only a missing database or an unreadable server list makes it fail.
Result<std::vector<HealthCheckResult>> run_pass(const HealthMonitor& monitor) {
  if (!monitor.db()) return fail("the core database is not open");
  auto servers = monitor.db()->list_active_servers();
  if (!servers) return fail(servers.error());
  std::vector<HealthCheckResult> results;
  results.reserve(servers->size());
  for (const auto& server : *servers) {
    HealthCheckResult result = monitor.check_server_health(server.name);
    monitor.update_health_cache(result);
    if (auto stored = db::update_server_health(*monitor.db(), server.name, result.is_healthy); !stored)
      debug(fmt::format("\u26a0\ufe0f  Failed to update database health for {}: {}", server.name,
                        stored.error().chain()));
    // Only a server that has just answered is asked for its tools.
    if (result.is_healthy) resync_tools(monitor, server.name);
    // Moved last, because the steps above still read the result.
    results.push_back(std::move(result));
  }
  // After the loop, so the failure counts include this pass.
  if (monitor.config().auto_recovery) monitor.attempt_auto_recovery();
  return results;
}

std::string pass_report(const std::vector<HealthCheckResult>& results, bool detailed) {
  std::string out = fmt::format("\n\U0001f4ca Health Check Results ({} servers):\n", results.size());
  std::size_t healthy = 0;
  for (const auto& r : results) {
    if (r.is_healthy) ++healthy;
    out += fmt::format("   {} {} ({}ms)\n", r.is_healthy ? "\u2705" : "\u274c", r.server_name, whole_ms(r.response_time));
    if (!detailed) continue;
    if (r.capabilities)
      out += fmt::format("      Tools: {}, Prompts: {}, Resources: {}\n", r.capabilities->tools, r.capabilities->prompts,
                         r.capabilities->resources);
    if (r.error) out += fmt::format("      Error: {}\n", *r.error);
  }
  // Cannot go below zero, as healthy counts a subset of results: 5 results with 3 healthy leave 2.
  const std::size_t unhealthy = results.size() - healthy;
  out += fmt::format("\n\U0001f4c8 Summary: {} healthy, {} unhealthy\n", healthy, unhealthy);
  if (unhealthy > 0) {
    out += "\U0001f4a1 Use --detailed for more information about failures\n";
    out += "\U0001f4a1 Use start-monitoring --auto-recovery to enable automatic recovery\n";
  }
  return out;
}

void check_all(const CheckRequest& request, HealthMonitor::DatabasePtr db, HealthMonitor::PoolPtr pool) {
  project::print_text("\U0001f3e5 Performing health check...\n");
  const HealthMonitor monitor = HealthMonitor::new_(std::move(db), std::move(pool));
  // A named server is probed alone and the pass over all servers, with its re-sync and recovery,
  // does not run.
  if (request.server) {
    check_one(monitor, request);
    return;
  }
  auto results = run_pass(monitor);
  // The failure is printed for the user and goes no further, since this function returns nothing.
  if (!results) {
    project::print_text(fmt::format("\u274c Health check failed: {}\n", results.error().chain()));
    return;
  }
  project::print_text(pass_report(*results, request.detailed));
}

}  // namespace orv::health_monitor
