// Handler of `skill list`: the registry listing of `list-skills`; the remote
// catalogue listing (`--catalog`) is not part of this build.
#include <optional>
#include <string_view>

#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/not_available.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/listings.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::List& command, DispatchContext& context) {
  if (command.catalog) return fail(not_available("skill list --catalog"));
  if (!context.core_db) return fail("the core database is not open");
  const std::optional<std::string_view> filter =
      command.filter ? std::optional<std::string_view>(*command.filter) : std::nullopt;
  return skill_commands::list_skills(*context.core_db, command.detailed, filter,
                                     servers::stdout_sink());
}

}  // namespace orv::cli::cmd
