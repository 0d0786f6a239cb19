// Handlers of `replay` and `replay-arms`: both served before the core
// database opens; the routines open their own connection.
#include "cli/commands/reports.h"

#include "cli/dispatch.h"
#include "replay/arms_command.h"
#include "replay/pass.h"

namespace orv::cli::cmd {

orv::Status handle(const Replay& command, DispatchContext& context) {
  return replay::run_cycle(context.root.path, command.run, command.limit, command.json);
}

orv::Status handle(const ReplayArms& command, DispatchContext& context) {
  return replay::arms::run_command(context.root.path, command.against, command.run, command.limit, command.json);
}

}  // namespace orv::cli::cmd
