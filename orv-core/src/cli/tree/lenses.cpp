// The `lenses` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command lenses_command() {
  Command c("lenses");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "Manage installed Lenses (visual rich-rendering modules). Phase 1 ships `lenses "
      "list` + `lenses inspect`; install/uninstall lands in Phase 2");
  return c;
}

}  // namespace orv::cli
