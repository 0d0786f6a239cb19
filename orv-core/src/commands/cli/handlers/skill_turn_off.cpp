// Handler of `skill turn-off`.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/lifecycle.h"

namespace orv::cli::cmd {

// Fails before anything is touched when the core database is not open; otherwise name, actor and
// reason go on as given and turn_off's status is returned.
orv::Status handle(const skill_cmd::TurnOff& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::turn_off(*context.core_db, command.name, command.actor, command.reason,
                                  servers::stdout_sink());
}

}  // namespace orv::cli::cmd
