// Handlers of the live server verbs: status, tools --live, prompts,
// resources and capabilities.
#include "cli/commands/catalogue.h"
#include "cli/commands/lifecycle.h"
#include "cli/dispatch.h"
#include "cli/servers/live_capabilities.h"
#include "connection_pool/pool.h"
#include "db/database.h"

namespace orv::cli::cmd {
namespace {

orv::Status no_database() { return fail("the core database is not open"); }

// The process-wide pool the run sequence built, or the one over this
// database when a caller dispatched without it.
connection_pool::ConnectionPool& pool_of(DispatchContext& context) {
  if (!context.pool) context.pool = connection_pool::ConnectionPool::global(context.core_db);
  return *context.pool;
}

}  // namespace

orv::Status handle(const Status& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::show_status(context.core_db, command.name, command.detailed);
}

orv::Status handle_tools_live(const Tools& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::show_tools_live(command.name, *context.core_db, pool_of(context));
}

orv::Status handle(const Prompts& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::show_prompts(command.name, *context.core_db, pool_of(context));
}

orv::Status handle(const Resources& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::show_resources(command.name, *context.core_db, pool_of(context));
}

orv::Status handle(const Capabilities& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::capabilities(command.name, *context.core_db, pool_of(context));
}

}  // namespace orv::cli::cmd
