// Handler of `findings`: served before the core database opens; the
// routine opens its own connection.
#include "cli/commands/reports.h"
#include "cli/dispatch.h"
#include "cli/findings/findings_command.h"

namespace orv::cli::cmd {

orv::Status handle(const Findings& command, DispatchContext& context) {
  return loops::findings(context.root.path, command.audience, command.json);
}

}  // namespace orv::cli::cmd
