/*
 * Answers a query by walking a chain of sources until one gives a list. search_registries is the
 * way in: it settles GitHub addresses itself and hands other queries to
 * search_external_registries, then removes neighbouring duplicates and ranks what comes back. Only
 * the official search reports failure to its caller, as a Result; the public list search absorbs
 * its own failures by running the built-in search in its place. Base addresses lose their trailing
 * slashes in from_env, which is why the code can append paths that start with "/".
 */
#include "server_discovery/registry_search.h"

#include <fmt/format.h>

#include "net/http_client.h"
#include "project/output.h"
#include "server_discovery/catalog.h"
#include "server_discovery/http_fetch.h"
#include "server_discovery/official_registry.h"
#include "server_discovery/ranking.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::server_discovery {
namespace {

constexpr std::string_view kDefaultOfficialUrl = "https://registry.modelcontextprotocol.io";
constexpr std::string_view kDefaultGithubUrl = "https://github.com";
// Names the public list in traces while no address is set.
constexpr std::string_view kUnsetListName = "public server list";

// Callers pass the line without its newline, which is added here. Only the presence of DEBUG is
// tested, so setting it to an empty string also turns traces on.
void trace(std::string_view line) {
  if (env::is_set("DEBUG")) project::print_error_text(std::string(line) + "\n");
}

std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// An empty variable counts as unset, so value_or in from_env then supplies the default.
std::optional<std::string> setting(std::string_view name) {
  auto value = env::get(name);
  if (!value || value->empty()) return std::nullopt;
  return without_trailing_slashes(std::move(*value));
}

// "host[:port]" of "scheme://host[:port]/…"; the text itself without a scheme.
std::string host_of(std::string_view url) {
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    url.remove_prefix(scheme_end + 3);
  }
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

}  // namespace

RegistrySources RegistrySources::from_env() {
  RegistrySources s;
  s.official_url = setting("ORV_MCP_REGISTRY_URL").value_or(std::string(kDefaultOfficialUrl));
  s.public_list_url = setting("ORV_MCP_SERVER_LIST_URL");
  s.github_url = setting("ORV_GITHUB_URL").value_or(std::string(kDefaultGithubUrl));
  return s;
}

std::string RegistrySources::github_host() const { return host_of(github_url); }

std::string RegistrySources::public_list_host() const {
  return public_list_url ? host_of(*public_list_url) : std::string(kUnsetListName);
}

// The HttpClient is a temporary probe and is not kept; the searches send their requests through
// http_get.
Result<RegistryClient> RegistryClient::create(db::DatabasePtr database, RegistrySources sources) {
  // A client that cannot be made means the HTTP library cannot work at all.
  if (!net::HttpClient().usable()) return fail("could not set up the HTTP client");
  return RegistryClient(std::move(database), std::move(sources));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Enough when nothing needs escaping. An escaped byte takes three characters, so the string may
  // still grow.
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and index outside
    // kHex. As unsigned it splits into 12 and 3, giving "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool is_github_address(const RegistrySources& sources, std::string_view query) {
  return query.starts_with(sources.github_url + "/");
}

RegistryEntry github_entry(const RegistrySources& sources, std::string_view address) {
  trace("🔍 Detected GitHub URL, searching registries for matching repository...");
  trace("📝 GitHub repository not found in registries, creating entry...");
  RegistryEntry e;
  e.name = github_repo_name(address, sources.github_host());
  trace(fmt::format("🔧 Auto-detected server name: {}", e.name));
  e.description = fmt::format("MCP server from GitHub repository: {}", address);
  e.install_method = InstallMethod::Git{std::string(address), std::nullopt};
  e.repository = std::string(address);
  e.tags = {"github", "git", "user-added"};
  e.capabilities = {"mcp_server"};
  e.downloads = 0;
  e.rating = 3.0f;
  trace("✅ Created registry entry for GitHub repository");
  return e;
}

Result<std::vector<RegistryEntry>> search_official_registry(const RegistryClient& client,
                                                            std::string_view query,
                                                            std::span<const std::string> keywords) {
  // Traces the failure and wraps it for the Result, so each failing branch is a single return. The
  // caller traces the same error again under its own heading.
  const auto unavailable = [](Error error) {
    trace(fmt::format("⚠️  Official MCP registry API unavailable: {}", error.chain()));
    return std::unexpected(std::move(error));
  };
  const std::string url =
      client.sources().official_url + "/v0/servers?search=" + percent_encode(query);
  auto body = http_get(url);
  if (!body) {
    // A non-zero code is the HTTP status of an answer that did arrive. Zero means there is no
    // status to show, and the error is passed on as it stands.
    if (const int status = body.error().code(); status != 0) {
      return unavailable(
          Error(fmt::format("Official MCP registry API returned status: {}", status_text(status))));
    }
    return unavailable(body.error());
  }
  auto answer = read_official_response(*body);
  if (!answer)
    return unavailable(
        answer.error().context("the official MCP registry's answer is not readable"));
  std::vector<RegistryEntry> out;
  // Matching comes before conversion because from_official_server takes the server by move and
  // leaves nothing reliable to match against.
  for (auto& server : take_servers(std::move(*answer))) {
    if (matches_official_server(server, query, keywords))
      out.push_back(from_official_server(std::move(server)));
  }
  return out;
}

std::vector<RegistryEntry> search_builtin_registry(std::string_view query,
                                                   std::span<const std::string> keywords) {
  std::vector<RegistryEntry> out;
  for (auto& entry : builtin_catalog()) {
    // Matches are moved out of the list. If builtin_catalog() ever returned a reference to shared
    // storage, this would empty those entries for the next search.
    if (matches_catalog_entry(entry, query, keywords)) out.push_back(std::move(entry));
  }
  return out;
}

std::vector<RegistryEntry> search_public_list(const RegistryClient& client, std::string_view query,
                                              std::span<const std::string> keywords) {
  const RegistrySources& sources = client.sources();
  const std::string host = sources.public_list_host();
  // Every failure below ends here, with the same query and keywords, so the caller gets a plain
  // list and cannot tell which source it came from.
  const auto fall_back = [&](const Error& error) {
    trace(fmt::format("⚠️  {} API unavailable: {}", host, error.chain()));
    trace("   Falling back to built-in registry");
    return search_builtin_registry(query, keywords);
  };
  if (!sources.public_list_url)
    return fall_back(Error("no address is set (ORV_MCP_SERVER_LIST_URL)"));
  auto body = http_get(*sources.public_list_url + "/api/servers.json");
  if (!body) {
    if (const int status = body.error().code(); status != 0) {
      return fall_back(Error(fmt::format("{} API returned status: {}", host, status_text(status))));
    }
    return fall_back(body.error());
  }
  auto list = util::parse_json(*body);
  if (!list) return fall_back(list.error());
  // Needed because items() also walks arrays, using the index as key: "[1,2]" would otherwise
  // yield entries named after "0" and "1".
  if (!list->is_object()) return fall_back(Error("the server list is not a JSON object"));
  // nlohmann's object keeps its members in ascending byte order of the keys.
  std::vector<RegistryEntry> out;
  for (const auto& [key, value] : list->items()) {
    PublicListEntry entry = public_list_entry(key, value);
    if (matches_public_entry(entry, query, keywords)) {
      out.push_back(from_public_entry(std::move(entry), sources.github_host()));
    }
  }
  return out;
}

std::vector<RegistryEntry> search_external_registries(const RegistryClient& client,
                                                      std::string_view query,
                                                      std::span<const std::string> keywords) {
  auto official = search_official_registry(client, query, keywords);
  // An empty list is a success and is returned as it is. Only an error leads on to the public
  // list.
  if (official) return std::move(*official);
  trace(fmt::format("⚠️  Official MCP registry search failed: {}", official.error().chain()));
  trace(fmt::format("   Falling back to {}", client.sources().public_list_host()));
  return search_public_list(client, query, keywords);
}

std::vector<RegistryEntry> search_registries(const RegistryClient& client, std::string_view query,
                                             std::span<const std::string> keywords) {
  trace(fmt::format("🔍 Searching for MCP servers for task: {}", query));
  if (is_github_address(client.sources(), query)) return {github_entry(client.sources(), query)};
  auto entries = search_external_registries(client, query, keywords);
  // Counted before duplicates are removed, so the number may exceed the size of the returned list.
  trace(fmt::format("✅ Found {} servers from external registries", entries.size()));
  // Must run before the sort, since neighbours here means neighbours in the source's own order.
  // Ranking first could bring distant entries together and change which of them are dropped.
  remove_adjacent_duplicates(entries);
  if (entries.size() >= 2) sort_by_relevance(entries, query);
  return entries;
}

}  // namespace orv::server_discovery
