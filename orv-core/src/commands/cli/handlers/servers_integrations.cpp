// Handler of integrations list|disconnect|test.
#include "cli/commands/connection.h"
#include "cli/dispatch.h"
#include "cli/servers/admin.h"
#include "cli/servers/integrations.h"
#include "connection_pool/pool.h"
#include "db/database.h"

namespace orv::cli::cmd {

orv::Status handle(const Integrations& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  db::Database& db = *context.core_db;
  if (const auto* list = command.command.get_if<integrations_cmd::List>())
    return servers::integrations_list(db, list->json, list->all);
  if (const auto* gone = command.command.get_if<integrations_cmd::Disconnect>()) {
    const std::filesystem::path socket = context.root.path / ".orv" / "daemon.sock";
    return servers::integrations_disconnect(
        db, gone->name, [&socket](std::string_view server) { notify_daemon_evict_server(socket, server); });
  }
  const auto* test = command.command.get_if<integrations_cmd::Test>();
  if (!test) return fail("integrations: no sub-command");
  if (!context.pool) context.pool = connection_pool::ConnectionPool::global(context.core_db);
  return servers::integrations_test(db, *context.pool, test->name);
}

}  // namespace orv::cli::cmd
