// The `board` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command board_command() {
  Command c("board");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "Manage the orv Board (multi-agent task board). Phase 1 ships `board migrate`; full "
      "verb table (create/list/show/complete/...) lands Day 10");
  return c;
}

}  // namespace orv::cli
