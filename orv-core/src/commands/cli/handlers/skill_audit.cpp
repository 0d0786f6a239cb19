// Handler of `skill audit`: validation, a sync preview and a cache preview.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/audit.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Audit&, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::audit(*context.core_db, skills_executor::skills_dir(),
                               servers::stdout_sink());
}

}  // namespace orv::cli::cmd
