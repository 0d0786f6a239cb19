// Handler of `skill quality-gate`.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/quality_gate.h"

namespace orv::cli::cmd {

// Refuses to run without an open core database, then passes on the apply flag; the gate's own
// status becomes the command's result.
orv::Status handle(const skill_cmd::QualityGate& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::quality_gate(*context.core_db, command.apply, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
