// The `mcp` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command mcp_command() {
  Command c("mcp");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about("Attach a local MCP client to orv (install | list | uninstall | print)");
  return c;
}

}  // namespace orv::cli
