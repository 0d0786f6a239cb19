// The core database's view of remote integrations: the active HTTP servers
// with their credentials, and the disconnect that forgets a server's
// credentials and switches it off.
//
// Thread-safe: each call holds the Database's lock for its statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {

class Database;

// One active HTTP server and one of its OAuth, bearer or API-key
// credentials (all three NULL when it has none).
struct IntegrationRow {
  std::string name;
  std::string connection_config;  // JSON text
  std::optional<std::string> credential_type;
  std::optional<std::string> expires_at;
  std::optional<std::string> health_status;
  std::int64_t tool_count = 0;
  friend bool operator==(const IntegrationRow&, const IntegrationRow&) = default;
};

// By server name; a server with several credentials gives one row each.
Result<std::vector<IntegrationRow>> list_http_integrations(Database& db);

// The id of the server `name`, active or not; nothing when none.
Result<std::optional<std::int64_t>> find_server_id(Database& db, std::string_view name);
// The same, only for an active server.
Result<std::optional<std::int64_t>> find_active_server_id(Database& db, std::string_view name);

// Deletes the server's credentials, then its OAuth settings, then sets it
// inactive, each its own statement: the first failure ends it, the earlier
// ones stay done.
Status disconnect_integration(Database& db, std::int64_t server_id);

}  // namespace orv::db
