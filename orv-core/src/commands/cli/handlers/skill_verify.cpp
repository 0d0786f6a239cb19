// Handler of `skill verify`: the named skill's workflow checked and its
// verdict recorded, the report on standard output.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_proposer/verify.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Verify& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::verify_skill(*context.core_db, command.name, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
