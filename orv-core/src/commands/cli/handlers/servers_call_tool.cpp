// Handler of `call-tool`: a tool called by name through the tool router.
#include "cli/commands/index.h"
#include "cli/dispatch.h"
#include "cli/servers/call_tool.h"

namespace orv::cli::cmd {

orv::Status handle(const CallTool& command, DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  const servers::CallRoad run{*context.core_db, *context.pool, context.root.path, context.memory_db};
  return servers::call_tool_routed(run, command.tool, command.args, command.verbose);
}

}  // namespace orv::cli::cmd
