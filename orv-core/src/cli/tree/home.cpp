// The `home` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command home_command() {
  Command c("home");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "Move an orv's home between installs (cloud ↔ Mac): `home export --out <file>` "
      "packs memory, notes, skills, schedules and settings (never .env, keys, saved "
      "logins or sign-ins); `home import <file>` unpacks it");
  return c;
}

}  // namespace orv::cli
