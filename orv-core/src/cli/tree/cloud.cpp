// The `cloud` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command cloud_command() {
  Command c("cloud");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "Consumer cloud orvs (ORV_STACK=cloud): `cloud first-boot` provisions a member's "
      "container from /data/.provision.json; `check`, `selftest`, `apply-connectors` "
      "gate and test it. Runs before install-root setup");
  return c;
}

}  // namespace orv::cli
