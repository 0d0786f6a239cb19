// Writing learnt names into the core database's `id_mappings` table: one
// mapping at a time, or every entity of a server's discovery answer.
//
// Thread-safe: each write is one statement under the Database's lock.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::id_resolution {

// Records that `name` of kind `entity_type` on the server stands for
// `mapped_id`, replacing the row of the same server, kind and name (both of
// its time stamps start again). True when a row was written, which is every
// successful write; the database's error otherwise.
Result<bool> save_mapping(db::Database& db, std::string_view server_name,
                          std::string_view entity_type, std::string_view name,
                          std::string_view mapped_id);

// Stores every entity that `collect_mappings` finds in one tool answer and
// answers how many rows were written, replacements included. The first
// failed write ends the walk with its error; the rows before it stay. With
// `DEBUG` set, one line per learnt row goes to standard error.
Result<std::size_t> learn_from_discovery_tools(db::Database& db, std::string_view server_name,
                                               const nlohmann::json& answer);

}  // namespace orv::id_resolution
