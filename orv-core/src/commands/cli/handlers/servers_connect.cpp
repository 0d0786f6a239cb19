// Handler of `connect`: registering an MCP server and its settings.
#include "cli/commands/connection.h"
#include "cli/dispatch.h"
#include "cli/servers/connect_command.h"

namespace orv::cli::cmd {

orv::Status handle(const Connect& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return servers::connect(context.core_db, command);
}

}  // namespace orv::cli::cmd
