// The `hook` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command hook_command() {
  Command c("hook");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about("Manage lifecycle hooks (PreToolUse, PostToolUse, etc.)");
  return c;
}

}  // namespace orv::cli
