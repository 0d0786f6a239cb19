// Handler of `skill console list`: the gateway's skill-console skills.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "skill_commands/listings.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_console_cmd::List& command, DispatchContext& context) {
  return skill_commands::console_list(context.root.path, command.json, command.all,
                                      servers::stdout_sink());
}

}  // namespace orv::cli::cmd
