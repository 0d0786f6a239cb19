// Handlers of reconnect, reconnect-all, update-config and import-servers.
#include "cli/commands/lifecycle.h"
#include "cli/dispatch.h"
#include "cli/servers/reconnect.h"
#include "db/database.h"

namespace orv::cli::cmd {
namespace {

orv::Status no_database() { return fail("the core database is not open"); }

}  // namespace

orv::Status handle(const Reconnect& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::reconnect(context.core_db, command.name);
}

orv::Status handle(const ReconnectAll&, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::reconnect_all(context.core_db, context.root.path);
}

orv::Status handle(const UpdateConfig& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::update_config(context.core_db, command.name, command.command, command.args);
}

orv::Status handle(const ImportServers&, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::import_servers(context.core_db);
}

}  // namespace orv::cli::cmd
