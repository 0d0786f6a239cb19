// Handler of `skill drafts`: the skills awaiting review and what to do next
// with each.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/drafts.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Drafts&, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::print_drafts(*context.core_db, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
