// The `agents` command and its sub-commands.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

Command agents_command() {
  Command c("agents");
  // Its sub-commands are not declared yet: any word after the group is
  // kept for the dispatch to answer.
  c.external_subcommands().subcommand_required();
  c.about(
      "PLAN-AGENT-BRIDGE (0.6.27) — desktop-agent bridge: probe this machine's coding agents "
      "(Codex, Cursor, Hermes, …), mine their sessions via `mem capture-ide`, and plant a managed "
      "retrieve-before-answering block in their instruction files. Distinct from `hosts` "
      "(chat-surface matrix)");
  return c;
}

}  // namespace orv::cli
