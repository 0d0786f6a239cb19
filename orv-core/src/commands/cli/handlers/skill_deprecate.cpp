// Handler of `skill deprecate`: the skill deactivated and its routing and
// embeddings removed, whatever its state (a deprecated one is audited again).
#include <fmt/format.h>

#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "db/skills.h"
#include "skill_review/lifecycle.h"

namespace orv::cli::skill {

orv::Status deprecate(db::Database& db, std::string_view name, const skills_registry::TextSink& out) {
  auto row = db.skill_lifecycle(name);
  if (!row) return fail(row.error());
  if (!*row) {
    if (auto said = out(fmt::format("No skill named '{}'.\n", name)); !said) return said;
    return fail(fmt::format("no skill named '{}'", name));
  }
  if (auto retired =
          skill_proposer::retire_skill(db, name, (*row)->lifecycle_state, "user:cli", "deprecate", "");
      !retired)
    return retired;
  return out(fmt::format("✅ Deprecated '{}' (is_active=0, routing removed).\n", name));
}

}  // namespace orv::cli::skill

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::Deprecate& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return skill::deprecate(*context.core_db, command.name, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
