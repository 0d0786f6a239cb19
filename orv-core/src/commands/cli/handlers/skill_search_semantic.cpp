// Handler of `skill search-semantic`.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/lifecycle.h"

namespace orv::cli::cmd {

// Refuses to run without an open core database. The query and top_k go on exactly as the command
// carries them, and the search's status is returned unchanged.
orv::Status handle(const skill_cmd::SearchSemantic& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill_proposer::search_semantic_cmd(*context.core_db, command.query, command.top_k,
                                             servers::stdout_sink());
}

}  // namespace orv::cli::cmd
