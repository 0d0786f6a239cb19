// The pieces a registry search is built from: for each source a keep test
// and a conversion into a RegistryEntry, the related query terms, the
// relevance score and the ranking order. Every text test here lower-cases
// both sides with the Unicode tables and looks for the second text inside
// the first, byte for byte. Pure functions; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server_discovery/official_registry.h"
#include "server_discovery/registry_entry.h"

namespace orv::server_discovery {

// How a public-list member says it is installed. The reader only ever
// writes the kind "git".
struct PublicListInstallation {
  std::string kind;
  std::string source;
  friend bool operator==(const PublicListInstallation&, const PublicListInstallation&) = default;
};

// One member of the community server list, as read by public_list_entry.
struct PublicListEntry {
  std::string name;
  std::vector<std::string> categories;  // always the one item "mcp"
  std::vector<std::string> tags;
  std::optional<std::string> display_name;
  std::optional<PublicListInstallation> installation;
  friend bool operator==(const PublicListEntry&, const PublicListEntry&) = default;
};

// The host name that marks a GitHub address in the public list.
inline constexpr std::string_view kGithubHost = "github.com";

// Keeps a server whose name or description holds the query or a keyword;
// any other server is kept unless its status is exactly "inactive".
bool matches_official_server(const OfficialRegistryServer& server, std::string_view query,
                             std::span<const std::string> keywords = {});
// Copies of the environment variables that the server's packages declare:
// package by package, each package's list in its own order.
std::vector<records::EnvironmentVariable> package_env_vars(const OfficialRegistryServer& server);
// The entry of an official server: the first npm, pypi or nuget package
// decides the install method, else the repository, the first remote, or the
// manual text; downloads 1000, rating 5.0.
RegistryEntry from_official_server(OfficialRegistryServer server);

// Reads one member (key and value) of the list object; never fails.
PublicListEntry public_list_entry(std::string_view key, const nlohmann::json& value);
bool matches_public_entry(const PublicListEntry& entry, std::string_view query,
                          std::span<const std::string> keywords = {});
// `github_host` is the host name whose presence in the source gives the
// "@modelcontextprotocol/server-<name>" npm package to hyphenated names.
RegistryEntry from_public_entry(PublicListEntry entry,
                                std::string_view github_host = kGithubHost);

// The keep test of a built-in catalogue entry; its name is never compared.
bool matches_catalog_entry(const RegistryEntry& entry, std::string_view query,
                           std::span<const std::string> keywords = {});

// Related terms of an already lower-cased query, the query itself not among
// them; any query outside the table gives the query followed by "s".
std::vector<std::string> expand_query_terms(std::string_view lowered_query);

// Higher is better. A download count of 0 adds nothing.
float relevance_score(const RegistryEntry& entry, std::string_view query);

// Drops every entry named byte for byte like the one just before it.
void remove_adjacent_duplicates(std::vector<RegistryEntry>& entries);
// Stable: equal scores keep their order.
void sort_by_relevance(std::vector<RegistryEntry>& entries, std::string_view query);

}  // namespace orv::server_discovery
