// Handler of `skill optimize-routing`: the trigger priorities of self-made
// skills moved by how their routes ended.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/routing.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::OptimizeRouting& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::optimize_routing(*context.core_db, command.dry_run, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
