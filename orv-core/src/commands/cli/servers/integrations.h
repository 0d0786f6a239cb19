// `integrations list|disconnect|test`: the remote MCP servers reached over
// HTTP with a stored OAuth token, bearer token or API key. `list` reads
// only; `disconnect` forgets a server's credentials and OAuth settings,
// switches it off and asks the daemon to drop its pooled connection; `test`
// lists the server's tools live through the pool and stores them.
//
// Runs on the caller's thread; reports go to standard output.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "cli/servers/admin.h"
#include "util/error.h"

namespace orv::db {
class Database;
struct IntegrationRow;
}  // namespace orv::db
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::cli::servers {

// {"connected","credential_type","expires_at","health","mcp_url","name","tool_count"}.
nlohmann::json integration_json(const db::IntegrationRow& row);

Status integrations_list(db::Database& db, bool json, bool all);
// `evict` is called with the name once the server is disconnected.
Status integrations_disconnect(db::Database& db, std::string_view name, const EvictServer& evict);
Status integrations_test(db::Database& db, connection_pool::ConnectionPool& pool, std::string_view name);

}  // namespace orv::cli::servers
