// `sync-docker`: registers the servers of Docker Desktop's MCP registry
// ($HOME/.docker/mcp/registry.yaml) as "docker-<name>" servers reached
// through the shared Docker MCP gateway, then connects each new one once
// for its tools, parameter rules and intent vectors. Registered servers are
// left as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}
namespace orv::project {
struct Root;
}

namespace orv::cli::servers {

// The server names of a registry file: the keys of its top-level
// "registry" mapping, in file order, a repeated key kept (keys nested under
// a server are its settings, not servers). A text that is not YAML fails
// with the parser's message; a file without such a mapping has no names.
Result<std::vector<std::string>> docker_registry_names(std::string_view yaml_text);

// The verb. A registry file that is missing or does not parse ends with
// "Docker registry not found" after its reason on standard error.
Status sync_docker(db::Database& db, connection_pool::ConnectionPool& pool, const project::Root& root);

}  // namespace orv::cli::servers
