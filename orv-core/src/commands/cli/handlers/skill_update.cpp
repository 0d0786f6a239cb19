// Handler of `skill update`: a fork takes in its upstream's changes.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/update.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Update& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::update_fork(*context.core_db, skills_executor::skills_dir(), command.name,
                                     servers::stdout_sink());
}

}  // namespace orv::cli::cmd
