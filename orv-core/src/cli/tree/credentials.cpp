// The `credentials` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command credentials_command() {
  Command c("credentials");
  c.arg(Arg::positional("server").required().help("Server name"));
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about("Manage server credentials (API keys, tokens, etc.)");
  return c;
}

}  // namespace orv::cli
