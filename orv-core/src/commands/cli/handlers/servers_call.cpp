// Handler of `call`: one tool of one registered server.
#include "cli/commands/catalogue.h"
#include "cli/dispatch.h"
#include "cli/servers/call.h"

namespace orv::cli::cmd {

orv::Status handle(const Call& command, DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  const servers::CallRoad road{*context.core_db, *context.pool, context.root.path, context.memory_db};
  return servers::call_tool(road, command.server, command.tool, command.args.value_or(""), command.query);
}

}  // namespace orv::cli::cmd
