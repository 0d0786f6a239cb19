// Handler of `skill sync`: the trigger rows brought in step with the skill
// files of the install's skills folder.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/trigger_sync.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Sync& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::sync_triggers(*context.core_db, skills_executor::skills_dir(),
                                       command.dry_run, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
