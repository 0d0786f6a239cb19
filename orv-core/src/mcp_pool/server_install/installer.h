// Installing one registry entry as a working, registered MCP server: the tool
// check, the installation by the entry's kind (npm package, PyPI package,
// downloaded program, remote endpoint, manual instructions or package data),
// a brief validation run, the record in orv-core.db and the trial start that
// stores the server's catalogue (and removes it again when it will not
// start). Lines go to standard output while it works. Servers are installed
// under the install root's "MCP-servers" folder. Not thread-safe with
// respect to the working folder; one installation at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::server_discovery {
struct RegistryEntry;
}

namespace orv::server_install {

// Installs `entry` under `requested_name`, else under the entry's name, and
// answers that installation name. Every error ends the installation; what
// was installed on disk stays. A git entry is cloned under "MCP-servers"
// and started by the command detected in the clone; an npm entry is
// installed into "MCP-servers/<name>" alone (the folder gets its own
// package.json first) and started as the program its package declares
// there.
Result<std::string> install_server(const std::shared_ptr<db::Database>& database,
                                   const server_discovery::RegistryEntry& entry,
                                   const std::optional<std::string>& requested_name);

}  // namespace orv::server_install
