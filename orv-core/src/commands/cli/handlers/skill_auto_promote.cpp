// Handler of `skill auto-promote`: every learned draft verified, those that
// pass promoted.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/drafts.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::AutoPromote& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::auto_promote(*context.core_db, command.dry_run, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
