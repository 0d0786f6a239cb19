// Handler of `skill promote`: a verified self-made skill made trusted and
// routable, with the person's own phrase when they gave one.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/promote.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Promote& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  std::optional<std::string_view> phrase;
  if (command.trigger) phrase = *command.trigger;
  return skill_proposer::promote_cmd(*context.core_db, command.name, command.actor, phrase,
                                     servers::stdout_sink());
}

}  // namespace orv::cli::cmd
