// The health columns of `mcp_servers` and the per-server tool counts that
// the health check reads and writes. Each call locks the Database for its
// one statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {

class Database;

// Sets `health_status` to "healthy" or "unhealthy" and `last_health_check`
// to CURRENT_TIMESTAMP for the server named `server_name`; an unknown name
// changes nothing and succeeds.
Status update_server_health(Database& db, std::string_view server_name, bool healthy);

// How many `tools` rows the server has; 0 for an unknown name.
Result<std::int64_t> count_server_tools(Database& db, std::string_view server_name);

// The server's stored tool names, ascending. A name that is not text is
// skipped; only preparing or starting the query fails.
Result<std::vector<std::string>> server_tool_names(Database& db, std::string_view server_name);

}  // namespace orv::db
