// Handler of `skill show`: one skill's metadata, files and text.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/show.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Show& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::show(context.core_db, skills_executor::skills_dir(), command.name,
                              servers::stdout_sink());
}

}  // namespace orv::cli::cmd
