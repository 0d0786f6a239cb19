// Handler of `skill list`: the registry listing of `list-skills`, or with
// `--catalog` the community catalogue's entries (`--detailed` is then
// ignored).
#include <optional>
#include <string_view>

#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "skill_commands/catalog.h"
#include "skill_commands/listings.h"

namespace orv::cli::cmd {

orv::Status handle(const skill_cmd::List& command, DispatchContext& context) {
  const std::optional<std::string_view> filter =
      command.filter ? std::optional<std::string_view>(*command.filter) : std::nullopt;
  if (command.catalog) {
    const std::optional<std::string_view> tag =
        command.tag ? std::optional<std::string_view>(*command.tag) : std::nullopt;
    return skill_commands::list_catalog(filter, tag, servers::stdout_sink());
  }
  if (!context.core_db) return fail("the core database is not open");
  return skill_commands::list_skills(*context.core_db, command.detailed, filter,
                                     servers::stdout_sink());
}

}  // namespace orv::cli::cmd
