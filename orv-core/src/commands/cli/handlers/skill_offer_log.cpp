// Handler of `skill offer-log`: one audit row for what became of an offer.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/lifecycle.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::OfferLog& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  if (auto logged = skill_proposer::log_offer(*context.core_db, command.name, command.event, command.detail);
      !logged)
    return logged;
  return servers::stdout_sink()("ok\n");
}

}  // namespace orv::cli::cmd
