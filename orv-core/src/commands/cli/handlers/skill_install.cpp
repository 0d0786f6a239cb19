// Handler of `skill install`: a local skill folder or a catalogue entry.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/install.h"
#include "skills_executor/executor.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Install& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::install(*context.core_db, skills_executor::skills_dir(), command.source,
                                 servers::stdout_sink());
}

}  // namespace orv::cli::cmd
