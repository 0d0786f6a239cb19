// Registry search: which MCP servers could do a task, for a free-text query.
//
// A GitHub repository address is answered with one entry made from the
// address, without a request. Any other query goes to the official MCP
// registry, then (only when that fails) the public server list, then the
// built-in catalogue, which always answers; the answer is the whole list of
// exactly one source, ranked. Nothing fails: a failing source is traced
// (standard error, only when DEBUG is set) and the next one asked.
//
// The sources' addresses are settings, read when a client is made:
//   ORV_MCP_REGISTRY_URL     official registry (default
//                            "https://registry.modelcontextprotocol.io")
//   ORV_MCP_SERVER_LIST_URL  public server list (no default: unset, the list
//                            is skipped as a failed source)
//   ORV_GITHUB_URL           GitHub site (default "https://github.com")
// Requests go through server_discovery::http_get (10 s, no proxy, https or
// loopback http). A client is one command's; searches share no state.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server_discovery/registry_entry.h"
#include "util/error.h"

namespace orv::db {
class Database;
using DatabasePtr = std::shared_ptr<Database>;
}  // namespace orv::db

namespace orv::server_discovery {

struct RegistrySources {
  std::string official_url;                    // without a trailing "/"
  std::optional<std::string> public_list_url;  // without a trailing "/"
  std::string github_url;                      // without a trailing "/"

  // The settings above, defaults filled in.
  static RegistrySources from_env();
  // The host (and port, when written) of the GitHub address: what marks a
  // GitHub address inside another text.
  std::string github_host() const;
  // The public list's host name as the traces and its status error show it.
  std::string public_list_host() const;
};

// What a search or an install runs on: the command's core database and the
// sources. Cheap to copy.
class RegistryClient {
 public:
  // Fails only when the HTTP library cannot be set up.
  static Result<RegistryClient> create(db::DatabasePtr database,
                                       RegistrySources sources = RegistrySources::from_env());

  const db::DatabasePtr& database() const { return database_; }
  const RegistrySources& sources() const { return sources_; }

 private:
  RegistryClient(db::DatabasePtr database, RegistrySources sources)
      : database_(std::move(database)), sources_(std::move(sources)) {}
  db::DatabasePtr database_;
  RegistrySources sources_;
};

// The ranked answer for `query` (possibly empty); see the file comment.
std::vector<RegistryEntry> search_registries(const RegistryClient& client, std::string_view query,
                                             std::span<const std::string> keywords = {});

// --- the steps, for tests and callers that want one source ---

// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);
// Whether `query` begins with the GitHub address followed by "/" (bytes,
// case-sensitive).
bool is_github_address(const RegistrySources& sources, std::string_view query);
// The one entry of a GitHub address: Git install, tags github, git,
// user-added, rating 3.0, downloads 0.
RegistryEntry github_entry(const RegistrySources& sources, std::string_view address);
// The official registry, then the public list (which ends in the catalogue).
std::vector<RegistryEntry> search_external_registries(const RegistryClient& client,
                                                      std::string_view query,
                                                      std::span<const std::string> keywords);
// One GET of "/v0/servers?search=<query>"; the kept servers, converted. A
// status outside 2xx fails with "Official MCP registry API returned status:
// <status> <reason>"; a body that breaks the answer format fails whole.
Result<std::vector<RegistryEntry>> search_official_registry(const RegistryClient& client,
                                                            std::string_view query,
                                                            std::span<const std::string> keywords);
// One GET of "/api/servers.json", members in ascending key order; on any
// failure the built-in catalogue's answer.
std::vector<RegistryEntry> search_public_list(const RegistryClient& client, std::string_view query,
                                              std::span<const std::string> keywords);
// The catalogue entries that matches_catalog_entry keeps, in catalogue order.
std::vector<RegistryEntry> search_builtin_registry(std::string_view query,
                                                   std::span<const std::string> keywords);

}  // namespace orv::server_discovery
