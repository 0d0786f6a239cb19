// Handler of `list-skills`: the registry's active skills on standard output.
#include <optional>
#include <string_view>

#include "cli/commands/server_memory.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/listings.h"

namespace orv::cli::cmd {

orv::Status handle(const ListSkills& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  const std::optional<std::string_view> filter =
      command.filter ? std::optional<std::string_view>(*command.filter) : std::nullopt;
  return skill_commands::list_skills(*context.core_db, command.detailed, filter,
                                     servers::stdout_sink());
}

}  // namespace orv::cli::cmd
