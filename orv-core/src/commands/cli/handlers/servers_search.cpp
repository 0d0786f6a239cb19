// Handlers of the registry search report (search) and of the overview of
// registered servers (registry).
#include <span>

#include "cli/commands/health.h"
#include "cli/commands/index.h"
#include "cli/dispatch.h"
#include "cli/servers/listing.h"
#include "cli/servers/registry_view.h"
#include "cli/servers/search.h"
#include "connection_pool/pool.h"
#include "db/database.h"

namespace orv::cli::cmd {

orv::Status handle(const Search& command, DispatchContext& context) {
  const std::span<const std::string> keywords =
      command.keywords ? std::span<const std::string>(*command.keywords)
                       : std::span<const std::string>();
  return servers::search_catalogue(context.core_db, command.query, keywords, command.limit,
                                   servers::stdout_sink());
}

orv::Status handle(const Registry& command, DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  return servers::print_registry(*context.core_db, *context.pool,
                                 {command.filter, command.detailed}, servers::stdout_sink());
}

}  // namespace orv::cli::cmd
