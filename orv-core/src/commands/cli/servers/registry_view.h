// The `registry` report: an overview of the servers registered in
// orv-core.db, as a list with each server's availability or as a detailed
// view with its capabilities and kind, narrowed by a filter on the name,
// followed by statistics by kind.
//
// The list view asks the connection pool for every listed server (which may
// start a local server's process); the detailed view does so only for a
// server without a stored tool, prompt or resource. Only the read of the
// server rows can fail the report; every per-server failure shows as
// "Unavailable" or "Unable to connect".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/servers/listing.h"
#include "util/error.h"

namespace orv::db {
class Database;
struct ServerListRow;
}  // namespace orv::db
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::cli::servers {

// The rows the filter keeps, in order, on the server name (exact,
// case-sensitive): "manual" drops names containing "mcp-" or "server-",
// "installed" keeps only those; "all", "connected" and any other value keep
// every row.
std::vector<db::ServerListRow> filter_registry_rows(std::vector<db::ServerListRow> rows,
                                                    std::string_view filter);

// The list view's icon for a command text: "🤖" (MCP-servers/), "📦" (npx),
// "🟢" (node), "🐍" (python), else "⚙️ ".
std::string_view registry_icon(std::string_view command);
// The detailed view's kind: "🤖 Auto-installed", "📦 NPM package" (npx or
// npm), "🟢 Node.js server", "🐍 Python server", else "⚙️  Manual setup".
std::string_view registry_kind(std::string_view command);
// The first white-space-separated word of the command, "unknown" when none.
std::string command_word(std::string_view command);

struct RegistryOptions {
  std::string filter = "all";
  bool detailed = false;
};

Status print_registry(db::Database& db, connection_pool::ConnectionPool& pool,
                      const RegistryOptions& options, const TextSink& sink);

}  // namespace orv::cli::servers
