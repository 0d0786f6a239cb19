// Reading back the names an MCP server's objects were learnt under and the
// opaque ids they map to (the core database's `id_mappings` table).
//
// Thread-safe: the read holds the Database's lock for its whole duration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::id_resolution {

// One learnt name: its kind (workspaces, channels, ...), the name people
// use, and the server's id for it.
struct IdMapping {
  std::string entity_type;
  std::string name;
  std::string mapped_id;

  friend bool operator==(const IdMapping&, const IdMapping&) = default;
};

// The server's mappings ordered by entity type, then name; empty for a
// server without any. A failed statement, or a row whose values are not
// text, fails the whole call with that error.
Result<std::vector<IdMapping>> load_mappings(db::Database& db, std::string_view server_name);

}  // namespace orv::id_resolution
