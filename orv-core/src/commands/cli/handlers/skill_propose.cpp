// Handler of `skill propose`: the per-turn offer for one trajectory
// (`--for-trajectory`, one JSON line, always exit 0), the automations the
// existing drafts imply (`--from-drafts`), or batch mining of the gateway's
// recorded turns.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_proposer/from_drafts.h"
#include "skill_proposer/mining.h"
#include "skill_proposer/offer.h"
#include "util/json_instances.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Propose& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  db::Database& db = *context.core_db;
  if (command.for_trajectory) {
    // The chat side reads exactly one answer line; a failure is a "none"
    // answer naming it, never an exit status.
    auto answer = skill_proposer::offer_for_turn(db, *command.for_trajectory);
    const nlohmann::json line =
        answer ? std::move(*answer) : skill_proposer::no_offer("error: " + answer.error().message());
    return servers::stdout_sink()(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
  if (command.from_drafts) return skill_proposer::propose_from_drafts(db, command.dry_run, servers::stdout_sink());
  return skill_proposer::mine_skills(db,
                                     skill_proposer::MiningOptions{.dry_run = command.dry_run,
                                                                   .min_steps = command.min_steps,
                                                                   .min_recurrence = command.min_recurrence},
                                     servers::stdout_sink());
}

}  // namespace orv::cli::cmd
