// Handler of `skill uninstall`: the skill archived and its rows dropped.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/uninstall.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Uninstall& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::uninstall(*context.core_db, skills_executor::skills_dir(), command.name,
                                   servers::stdout_sink());
}

}  // namespace orv::cli::cmd
