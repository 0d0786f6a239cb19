// The registered MCP servers of the core file (`mcp_servers`): how a server
// is reached (`MCPConnectionType`), its stored connection, and the narrow
// rows of the registry lookups. Most operations that read and write them are
// declared in db/database.h; the free functions at the end serve the other
// modules that read or change the registry (and are defined, with them, in
// db/servers.cpp). Plain values that own their texts.
//
// Stored form of a connection, in the columns command | args |
// connection_type | connection_config (JSON compact, object keys sorted):
//   STDIO          command | JSON array of args | "stdio" | NULL
//   HTTP           url | "[]" | "http" | {"headers":{..} or null,"url":..}
//   DockerGateway  "./docker-mcp" | ["mcp","gateway","run"] |
//                  "docker_gateway" | {"port":n or null,"servers":[..],"transport":..}
// Rows may also hold the tagged JSON form in `connection_type`
// ({"STDIO":{..}}, {"HTTP":{..}}, {"DOCKER_GATEWAY":{..}}); both read back.
// An HTTP connection's `transport` is never stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {

// How a server is reached: a child process over standard input and output,
// a remote server over HTTP, or servers behind the Docker MCP gateway.
struct MCPConnectionType {
  struct STDIO {
    std::string command;
    std::vector<std::string> args;
    friend bool operator==(const STDIO&, const STDIO&) = default;
  };
  struct HTTP {
    std::string url;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::string> transport;
    friend bool operator==(const HTTP&, const HTTP&) = default;
  };
  struct DockerGateway {
    std::vector<std::string> servers;  // names of the servers behind the gateway
    std::string transport;
    std::optional<std::uint16_t> port;
    friend bool operator==(const DockerGateway&, const DockerGateway&) = default;
  };
  using Variant = std::variant<STDIO, HTTP, DockerGateway>;

  MCPConnectionType() = default;
  MCPConnectionType(STDIO v) : value(std::move(v)) {}
  MCPConnectionType(HTTP v) : value(std::move(v)) {}
  MCPConnectionType(DockerGateway v) : value(std::move(v)) {}

  Variant value;
  friend bool operator==(const MCPConnectionType&, const MCPConnectionType&) = default;
};

// The stored connection of one registered server.
struct ServerConfig {
  MCPConnectionType connection_type;
  std::optional<std::string> description;
  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// get_server_config's answer: the row id with the stored connection.
struct StoredServerConfig {
  std::int64_t id = 0;
  ServerConfig config;
  friend bool operator==(const StoredServerConfig&, const StoredServerConfig&) = default;
};

// One entry of list_server_configs, by server name.
struct NamedServerConfig {
  std::string name;
  ServerConfig config;
  friend bool operator==(const NamedServerConfig&, const NamedServerConfig&) = default;
};

// What upsert_server_with_metadata writes. An absent optional field is
// stored as NULL, also over an earlier value.
struct ServerRegistration {
  std::string name;
  MCPConnectionType connection_type;
  std::optional<std::string> description;
  std::optional<std::string> install_method;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> external_registry;
  std::optional<nlohmann::json> metadata;
};

// A server's launch data by name; `args` is the stored JSON array text,
// unparsed.
struct ServerLaunchRow {
  std::int64_t id = 0;
  std::string command;
  std::string args;
  friend bool operator==(const ServerLaunchRow&, const ServerLaunchRow&) = default;
};

// One row of the server listings.
struct ServerListRow {
  std::string name;
  std::string command;
  std::string args;
  friend bool operator==(const ServerListRow&, const ServerListRow&) = default;
};

// Whether a server is registered and active, and whether it has that tool
// enabled (always false when the server is not).
struct ToolAvailability {
  bool server_active = false;
  bool tool_enabled = false;
  friend bool operator==(const ToolAvailability&, const ToolAvailability&) = default;
};

// A server that has stored credentials or an OAuth configuration.
struct CredentialedServer {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> health_status;
  friend bool operator==(const CredentialedServer&, const CredentialedServer&) = default;
};

class Database;

// Sets `active` to 0 for each of `names` still switched on (a NULL flag
// counts as on), under one hold of the lock; the rows switched off. A name
// whose update fails is passed over.
std::int64_t switch_off_servers(Database& db, std::span<const std::string_view> names);

// The servers with a row in server_credentials or oauth_configs, by name.
// A row that cannot be read is skipped and a failing step ends the list with
// what it has; only preparing the query fails. Runs on the caller's
// connection (and so inside its lock or transaction).
Result<std::vector<CredentialedServer>> list_credentialed_servers(Connection& c);

// Every server's name by row id; a row that cannot be read is left out.
// Runs on the caller's connection.
Result<std::map<std::int64_t, std::string>> server_names_by_id(Connection& c);

// The server other than `server` that `keyword` already routes to: an
// intent mapping of the keyword owned by "orv-core" or by a registered
// server. Nothing when there is none.
Result<std::optional<std::string>> keyword_routed_elsewhere(Database& db, std::string_view keyword,
                                                            std::string_view server);

}  // namespace orv::db
