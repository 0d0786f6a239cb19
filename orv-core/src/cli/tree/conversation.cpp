// The `conversation` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command conversation_command() {
  Command c("conversation");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about("Manage conversation recordings and analytics");
  return c;
}

}  // namespace orv::cli
