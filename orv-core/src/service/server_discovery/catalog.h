// The built-in catalogue of five well-known MCP servers, which ends the
// registry search's chain of sources, and two name lookups: the server name
// a GitHub address gives, and the search result a person named.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server_discovery/registry_entry.h"

namespace orv::server_discovery {

// filesystem, brave-search, github, postgres and memory, in that order; fresh
// records on every call.
std::vector<RegistryEntry> builtin_catalog();

// The repository part of "…<github_host>/<owner>/<repository>[.git][/…]",
// or "github-repo" when the address has no such part. Query strings and
// fragments are kept.
std::string github_repo_name(std::string_view address, std::string_view github_host = "github.com");

// The first entry whose name, npm package or any registry package identifier
// equals `name` (trimmed of Unicode white space), ignoring the case of ASCII
// letters only; nothing when none does.
std::optional<RegistryEntry> find_catalog_entry(std::span<const RegistryEntry> entries,
                                                std::string_view name);

}  // namespace orv::server_discovery
