// The `skill` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command skill_command() {
  Command c("skill");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "Skill lifecycle (Phase 1 of PLAN-SKILLS-V2 §7) — list, show, validate. Replaces the Python "
      "stand-ins under scripts/");
  return c;
}

}  // namespace orv::cli
