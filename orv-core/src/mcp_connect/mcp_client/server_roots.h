// The roots a registered server is answered with when it asks for them
// (roots/list), on every transport.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mcp_client/child_channel.h"

namespace orv::db {
class Database;
}  // namespace orv::db

namespace orv::mcp_client {

// The server's stored roots in their stored order (a root without a name
// gets the empty name). None without a database or an id, or when the read
// fails: the server is then told it may see nothing.
std::vector<ChildRoot> stored_roots(db::Database* database, std::optional<std::int64_t> server_id);

}  // namespace orv::mcp_client
