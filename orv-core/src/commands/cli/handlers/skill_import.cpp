// Handler of `skill import`: a skill from a file, a folder or an address
// adapted into skills/imported/<name>, then the trigger sync.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/import.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Import& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::import_skill(*context.core_db, skills_executor::skills_dir(), command.source,
                                      servers::stdout_sink());
}

}  // namespace orv::cli::cmd
