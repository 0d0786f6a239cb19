// Handlers of the stored-server reports (list, config, export-servers,
// list-tools-db, tools without --live, tool-schema) and backfill-metadata.
#include <fmt/format.h>

#include "cli/commands/catalogue.h"
#include "cli/commands/index.h"
#include "cli/commands/lifecycle.h"
#include "cli/commands/server_memory.h"
#include "cli/dispatch.h"
#include "cli/not_available.h"
#include "cli/servers/classify.h"
#include "cli/servers/listing.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

orv::Status no_database() { return fail("the core database is not open"); }

}  // namespace

orv::Status handle(const List&, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::list_servers(*context.core_db, servers::stdout_sink());
}

orv::Status handle(const Config& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::show_config(*context.core_db, command.name);
}

orv::Status handle(const ExportServers&, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::export_servers(*context.core_db, servers::stdout_sink());
}

orv::Status handle(const ListToolsDb& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::list_tools_db(*context.core_db, {command.server, command.schema, command.filter, command.format},
                                servers::stdout_sink());
}

// The live form, in cli/handlers/servers_live.cpp.
orv::Status handle_tools_live(const Tools& command, DispatchContext& context);

orv::Status handle(const Tools& command, DispatchContext& context) {
  if (command.live) return handle_tools_live(command, context);
  if (!context.core_db) return no_database();
  auto listed = servers::list_tools_db(*context.core_db, {command.name, false, std::nullopt, "table"},
                                       servers::stdout_sink());
  if (!listed) return listed;
  project::print_text(
      "\n(catalog read from orv-core.db \u2014 pass --live to spawn the server and re-discover its tools)\n");
  return {};
}

orv::Status handle(const ToolSchema& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::show_tool_schema(*context.core_db, command.tool, servers::stdout_sink());
}

orv::Status handle(const BackfillMetadata& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::backfill_metadata(*context.core_db, command.force);
}

}  // namespace orv::cli::cmd
