// The `brand` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command brand_command() {
  Command c("brand");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "Brand stacks (ORV_STACK=brand): `brand check <dir>` validates a brand config "
      "folder. Pure file read: no DB, no daemon");
  return c;
}

}  // namespace orv::cli
