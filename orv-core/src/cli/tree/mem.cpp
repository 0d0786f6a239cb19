// The `mem` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command mem_command() {
  Command c("mem");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about("Memory system (flush, setup)");
  return c;
}

}  // namespace orv::cli
