// Handler of `skill mine`: the self-made skills as one compact JSON line.
#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_review/lifecycle.h"
#include "util/json_instances.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Mine&, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  auto entries = skill_proposer::mine_cmd(*context.core_db);
  if (!entries) return fail(entries.error());
  return servers::stdout_sink()(entries->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace orv::cli::cmd
