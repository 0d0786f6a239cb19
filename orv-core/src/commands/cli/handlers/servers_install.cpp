// Handler of `install`: a server from the registries, installed by its kind.
#include "cli/commands/index.h"
#include "cli/dispatch.h"
#include "cli/servers/install.h"
#include "server_discovery/registry_search.h"

namespace orv::cli::cmd {

orv::Status handle(const Install& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  auto client = server_discovery::RegistryClient::create(context.core_db);
  if (!client) return fail(client.error());
  return servers::install(
      context.core_db, context.root, command,
      [&](std::string_view query) -> Result<std::vector<server_discovery::RegistryEntry>> {
        return server_discovery::search_registries(*client, query);
      });
}

}  // namespace orv::cli::cmd
