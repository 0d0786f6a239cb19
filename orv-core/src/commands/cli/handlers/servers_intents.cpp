// Handlers of intent-search, backfill-intents, add-synthetics and routing-reset.
#include "cli/commands/index.h"
#include "cli/commands/routing.h"
#include "cli/dispatch.h"
#include "cli/servers/intent_embeddings.h"
#include "db/database.h"

namespace orv::cli::cmd {
namespace {

orv::Status no_database() { return fail("the core database is not open"); }

}  // namespace

orv::Status handle(const IntentSearch& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::intent_search(*context.core_db, command.query, command.top_k, command.json);
}

orv::Status handle(const BackfillIntents& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::backfill_intents(*context.core_db, command.apply, command.skills, command.server);
}

orv::Status handle(const AddSynthetics& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::add_synthetics(*context.core_db, command.file);
}

orv::Status handle(const RoutingReset& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::routing_reset(*context.core_db, command.query);
}

}  // namespace orv::cli::cmd
