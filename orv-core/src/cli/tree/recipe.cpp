// The `recipe` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command recipe_command() {
  Command c("recipe");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.long_about(
      "Compile a graph RECIPE to actions.json, or show a skill's graph as a recipe.\n"
      "\n"
      "One compiler, called by every surface (chat, the wizard, the CLI, the proposer) so none of them can form a "
      "private opinion about what `need: 2 of 3` means. PLAN-GRAPH-SKILLS P1 / §15 Q1.");
  return c;
}

}  // namespace orv::cli
