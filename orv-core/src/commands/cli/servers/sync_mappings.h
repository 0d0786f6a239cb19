// Learning a server's id mappings from its discovery tools ("list_projects"
// and the like): the first that answers with named entities is stored, and
// the verb reports what the server now has.
//
// Prints as it goes; the discovery's trace lines go to standard error when
// `DEBUG` is set. Thread-safe as far as the Database and the pool are.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::cli::servers {

// The discovery tools, in the order they are tried.
inline constexpr std::array<std::string_view, 17> kDiscoveryTools = {
    "list_workspaces", "list_projects",   "list_channels",   "list_users",     "list_tasks",
    "list_teams",      "search_projects", "search_channels", "search_users",   "get_workspaces",
    "get_projects",    "get_channels",    "get_users",       "workspaces_list", "projects_list",
    "channels_list",   "users_list",
};

// Calls, with empty arguments, each discovery tool the server has enabled
// until one answer yields at least one stored mapping; that count, or 0
// when none did. A tool whose call or store fails is passed over; the
// failed tool listing and a failed connection ("Connection failed: {}")
// are errors.
Result<std::size_t> discover_mappings(db::Database& db, connection_pool::ConnectionPool& pool,
                                      std::string_view server_name);

// The `sync-mappings` verb: "Server '{}' not found" for an unknown server,
// "Auto-discovery failed: {}" over a failed discovery; with `verbose` the
// server's stored mappings are listed after a successful discovery.
Status sync_mappings(db::Database& db, connection_pool::ConnectionPool& pool,
                     std::string_view server_name, bool verbose);

}  // namespace orv::cli::servers
