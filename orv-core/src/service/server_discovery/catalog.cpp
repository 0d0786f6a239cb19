/*
 * Builds a fixed list of server records and answers two questions about names. Each record passes
 * through one helper that fills the same set of fields, leaving the others at their defaults. The
 * lookup walks whatever entries the caller passes, built-in or not, and compares the wanted name
 * with every name an entry goes by. Extracting a repository name from an address is plain text
 * cutting, with no URL parsing. Nothing is kept between calls.
 */
#include "server_discovery/catalog.h"

#include "util/text.h"

namespace orv::server_discovery {
namespace {

constexpr std::string_view kReferenceRepository = "https://github.com/modelcontextprotocol/servers";

RegistryEntry catalog_entry(std::string name, std::string description, std::string npm_package,
                            std::vector<std::string> tags, std::vector<std::string> capabilities,
                            float rating, std::uint64_t downloads) {
  RegistryEntry e;
  e.name = std::move(name);
  e.description = std::move(description);
  // Copies the package name, so it has to stay ahead of the move into e.npm_package below; after
  // that move the string's content is unspecified.
  e.install_method = InstallMethod::Npm{npm_package};
  e.repository = std::string(kReferenceRepository);
  e.npm_package = std::move(npm_package);
  e.tags = std::move(tags);
  e.capabilities = std::move(capabilities);
  e.rating = rating;
  e.downloads = downloads;
  return e;
}

// Whole names are compared, so "memor" does not find "memory". The npm package and the package
// list are optional and are passed over when absent.
bool answers_to(const RegistryEntry& entry, std::string_view name) {
  if (util::ascii_iequals(entry.name, name)) return true;
  if (entry.npm_package && util::ascii_iequals(*entry.npm_package, name)) return true;
  if (entry.packages) {
    for (const auto& package : *entry.packages) {
      if (util::ascii_iequals(package.identifier, name)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<RegistryEntry> builtin_catalog() {
  std::vector<RegistryEntry> out;
  out.push_back(catalog_entry("filesystem", "File system operations and file management",
                              "@modelcontextprotocol/server-filesystem",
                              {"filesystem", "files", "storage"},
                              {"read_files", "write_files", "list_directories"}, 4.8f, 50000));
  out.push_back(catalog_entry("brave-search", "Web search using Brave Search API",
                              "@modelcontextprotocol/server-brave-search",
                              {"search", "web", "brave"}, {"web_search", "search_results"}, 4.5f,
                              25000));
  out.push_back(
      catalog_entry("github", "GitHub repository operations and API access",
                    "@modelcontextprotocol/server-github", {"github", "git", "repository", "code"},
                    {"repo_operations", "issue_management", "pr_management"}, 4.7f, 35000));
  out.push_back(catalog_entry("postgres", "PostgreSQL database operations and queries",
                              "@modelcontextprotocol/server-postgres",
                              {"database", "postgresql", "sql"},
                              {"sql_queries", "database_operations"}, 4.6f, 20000));
  out.push_back(catalog_entry(
      "memory", "Persistent memory and knowledge storage", "@modelcontextprotocol/server-memory",
      {"memory", "storage", "knowledge"}, {"store_memories", "recall_memories"}, 4.4f, 15000));
  return out;
}

std::string github_repo_name(std::string_view address, std::string_view github_host) {
  const std::string marker = std::string(github_host) + "/";
  const auto at = address.find(marker);
  if (at == std::string_view::npos) return "github-repo";
  std::string_view rest = address.substr(at + marker.size());
  const auto first_slash = rest.find('/');
  if (first_slash == std::string_view::npos) return "github-repo";
  std::string_view repo = rest.substr(first_slash + 1);
  // Without a further slash find gives npos, and substr then keeps the whole remainder.
  repo = repo.substr(0, repo.find('/'));
  // A repository part of just ".git" becomes empty and is returned so; the fallback name is for a
  // missing host or a missing slash after the owner.
  if (repo.size() > 3 && repo.ends_with(".git")) repo.remove_suffix(4);
  return std::string(repo);
}

std::optional<RegistryEntry> find_catalog_entry(std::span<const RegistryEntry> entries,
                                                std::string_view name) {
  // Only the wanted name is trimmed; the entries' own names are compared as stored.
  const std::string_view wanted = util::trim(name);
  for (const auto& entry : entries) {
    // Returns a copy, so the result does not depend on how long the caller's entries live.
    if (answers_to(entry, wanted)) return entry;
  }
  return std::nullopt;
}

}  // namespace orv::server_discovery
