// Handlers of the server diagnostics: health-check, test, debug, analyze,
// validate, stop-monitoring and health-dashboard (cli/servers/diagnostics.h).
#include "cli/commands/health.h"
#include "cli/commands/inspector.h"
#include "cli/commands/lifecycle.h"
#include "cli/dispatch.h"
#include "cli/servers/diagnostics.h"
#include "connection_pool/pool.h"
#include "db/database.h"

namespace orv::cli::cmd {
namespace {

orv::Status no_database() { return fail("the core database is not open"); }

connection_pool::ConnectionPoolPtr process_pool(DispatchContext& context) {
  return context.pool ? context.pool : connection_pool::ConnectionPool::global(context.core_db);
}

}  // namespace

orv::Status handle(const HealthCheck& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::health_check(context.core_db, process_pool(context), command.metrics);
}

orv::Status handle(const Test& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::test_server(*context.core_db, command.name, command.test_type);
}

orv::Status handle(const Debug& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::debug_server(*context.core_db, command.name, command.method);
}

orv::Status handle(const Analyze& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::analyze_server(*context.core_db, command.name, command.output);
}

orv::Status handle(const Validate& command, DispatchContext&) {
  return servers::validate_server(command.command, command.args, command.detailed);
}

orv::Status handle(const StopMonitoring&, DispatchContext&) { return servers::stop_monitoring(); }

orv::Status handle(const HealthDashboard& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::health_dashboard(context.core_db, process_pool(context), command.refresh);
}

}  // namespace orv::cli::cmd
