// Handler of `loops`: served before the core database opens; the routine
// opens its own connection.
#include "cli/commands/reports.h"
#include "cli/dispatch.h"
#include "cli/loops/loops_command.h"

namespace orv::cli::cmd {

orv::Status handle(const Loops& command, DispatchContext& context) {
  return loops::run_command(context.root.path, command.action, command.id, command.json);
}

}  // namespace orv::cli::cmd
