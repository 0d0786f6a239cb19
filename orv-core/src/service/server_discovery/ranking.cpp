// Keep tests, conversions and the relevance order of registry search results.
#include "server_discovery/ranking.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::server_discovery {

namespace {

// An empty `part` is found in every text, so an empty query or keyword matches whatever it is
// compared with.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the lower-cased `needle` is in any of the texts, lower-cased.
bool any_contains(std::span<const std::string> texts, std::string_view needle) {
  return std::ranges::any_of(texts,
                             [&](const std::string& t) { return contains(util::to_lower(t), needle); });
}

std::vector<std::string> lowered(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(util::to_lower(t));
  return out;
}

}  // namespace

// Answers false only when neither the query nor a keyword is in the name or description and the
// status is exactly "inactive". A match keeps even an inactive server, and a server without a
// status is kept without any match.
bool matches_official_server(const OfficialRegistryServer& server, std::string_view query,
                             std::span<const std::string> keywords) {
  const std::string q = util::to_lower(query);
  const std::string name = util::to_lower(server.name);
  const std::string description = util::to_lower(server.description);
  if (contains(name, q) || contains(description, q)) return true;
  for (const auto& keyword : keywords) {
    const std::string k = util::to_lower(keyword);
    if (contains(name, k) || contains(description, k)) return true;
  }
  // Case-sensitive on purpose: only the registry's own word retires a server.
  return server.status != "inactive";
}

// Joins the variables of all packages in list order without merging them: if two packages both
// declare API_KEY, it appears twice.
std::vector<records::EnvironmentVariable> package_env_vars(const OfficialRegistryServer& server) {
  std::vector<records::EnvironmentVariable> variables;
  if (!server.packages) return variables;
  for (const auto& package : *server.packages) {
    if (!package.environment_variables) continue;
    variables.insert(variables.end(), package.environment_variables->begin(),
                     package.environment_variables->end());
  }
  return variables;
}

// Empties the server as it goes, so each member is moved only after its last use.
RegistryEntry from_official_server(OfficialRegistryServer server) {
  RegistryEntry entry;
  entry.name = std::move(server.name);
  entry.description = std::move(server.description);
  if (server.repository) entry.repository = server.repository->url;

  // Gives the reference below something to bind to when there is no package list, so both loops
  // run without a check and the list is not copied.
  const std::vector<records::PackageInfo> none;
  const auto& packages = server.packages ? *server.packages : none;
  for (const auto& package : packages) {
    if (package.registry_type == "npm") {
      entry.npm_package = package.identifier;
      break;
    }
  }
  // A name that starts with "@" has the form of a scoped npm name and stands in when no npm
  // package is listed.
  if (!entry.npm_package && entry.name.starts_with('@')) entry.npm_package = entry.name;

  // The first package of a known type decides, by its place in the list. For oci, pypi, npm the
  // oci entry is passed over and pypi gives the install method, while `npm_package` above still
  // names the npm one.
  bool decided = false;
  for (const auto& package : packages) {
    const auto& type = package.registry_type;
    if (type == "nuget") {
      entry.install_method =
          InstallMethod::Manual{"Install via NuGet: dotnet add package " + package.identifier};
    } else if (type == "pypi") {
      entry.install_method = InstallMethod::Binary{"pypi:" + package.identifier, package.identifier};
    } else if (type == "npm") {
      entry.install_method = InstallMethod::Npm{package.identifier};
    } else {
      // Skips the two lines after the chain, so an unknown type leaves the choice open for the
      // next package.
      continue;
    }
    decided = true;
    break;
  }
  // Without a usable package the repository comes first, then the first remote, then a manual
  // note. A repository with an empty address does not count.
  if (!decided) {
    if (server.repository && !server.repository->url.empty()) {
      entry.install_method = InstallMethod::Git{server.repository->url, std::nullopt};
    } else if (server.remotes && !server.remotes->empty()) {
      const auto& remote = server.remotes->front();
      entry.install_method = InstallMethod::Remote{remote.url, remote.type};
    } else {
      entry.install_method =
          InstallMethod::Manual{"Manual installation required. Check server documentation."};
    }
  }

  // Assigned only when there are some, so an entry without variables never gets an empty list.
  if (auto variables = package_env_vars(server); !variables.empty())
    entry.environment_variables = std::move(variables);
  // Has to come after the loops and `package_env_vars`, since `packages` refers to this very list.
  entry.packages = std::move(server.packages);
  entry.remotes = std::move(server.remotes);
  entry.capabilities = {"mcp_server"};
  // These fixed figures weigh in the ranking: 5.0 * 0.5 and log10(1000) * 0.5 give each official
  // entry 2.5 + 1.5 = 4 points. Entries of the public list get 4.0 * 0.5 = 2, so an official one
  // leads by 2 when the texts match equally well.
  entry.rating = 5.0F;
  entry.downloads = 1000;
  return entry;
}

// Never fails: a member of an unexpected type is passed over, and a value that is no object gives
// an entry with just the key as its name and display name.
PublicListEntry public_list_entry(std::string_view key, const nlohmann::json& value) {
  PublicListEntry entry;
  entry.name = std::string(key);
  entry.categories = {"mcp"};
  entry.display_name = entry.name;
  if (!value.is_object()) return entry;

  if (auto it = value.find("display_name"); it != value.end() && it->is_string()) {
    entry.display_name = it->get<std::string>();
  }
  if (auto it = value.find("tags"); it != value.end() && it->is_array()) {
    for (const auto& tag : *it) {
      if (tag.is_string()) entry.tags.push_back(tag.get<std::string>());
    }
  }
  // Returns null for a null or non-object input as well as for a missing key, so the calls below
  // can be nested without checks between them. The pointers lead into `value` and copy nothing.
  const auto member = [](const nlohmann::json* j, const char* name) -> const nlohmann::json* {
    if (j == nullptr || !j->is_object()) return nullptr;
    auto it = j->find(name);
    return it == j->end() ? nullptr : &*it;
  };
  const auto* args = member(member(member(&value, "installations"), "uvx"), "args");
  if (args != nullptr && args->is_array() && !args->empty() && args->front().is_string()) {
    const auto& first = args->front().get_ref<const std::string&>();
    if (first.starts_with("https://")) entry.installation = PublicListInstallation{"git", first};
  }
  return entry;
}

bool matches_public_entry(const PublicListEntry& entry, std::string_view query,
                          std::span<const std::string> keywords) {
  // Expects a needle already in lower case; only the entry's own texts are lowered here.
  const auto holds = [&](std::string_view needle) {
    if (contains(util::to_lower(entry.name), needle)) return true;
    if (entry.display_name && contains(util::to_lower(*entry.display_name), needle)) return true;
    return any_contains(entry.categories, needle) || any_contains(entry.tags, needle);
  };
  if (holds(util::to_lower(query))) return true;
  return std::ranges::any_of(keywords,
                             [&](const std::string& k) { return holds(util::to_lower(k)); });
}

// The name is moved first, so everything below reads `out.name` and no longer `entry.name`.
RegistryEntry from_public_entry(PublicListEntry entry, std::string_view github_host) {
  RegistryEntry out;
  out.name = std::move(entry.name);
  out.description = entry.display_name ? std::move(*entry.display_name)
                                       : std::string("MCP server from external registry");
  if (!entry.installation) {
    out.install_method = InstallMethod::Manual{
        "Manual installation required. No repository information available."};
  } else {
    // Both names refer into the entry, which is why the source can be moved out at the end of this
    // branch.
    auto& [kind, source] = *entry.installation;
    if (kind == "npm") {
      out.npm_package = out.name;
    } else if (contains(source, github_host) && contains(out.name, "-")) {
      // Builds a package name from the entry's name: "git-tools" with a source on the given host
      // becomes "@modelcontextprotocol/server-git-tools". It does not affect the install method,
      // which goes by `kind` alone.
      out.npm_package = "@modelcontextprotocol/server-" + out.name;
    }
    if (kind == "git") {
      out.install_method = InstallMethod::Git{source, std::nullopt};
    } else if (kind == "npm") {
      out.install_method = InstallMethod::Npm{out.name};
    } else if (kind == "binary") {
      out.install_method = InstallMethod::Binary{source, "server"};
    } else {
      out.install_method =
          InstallMethod::Manual{"Manual installation required. Check repository: " + source};
    }
    // Must follow the install method, which still copies the source or builds its text from it.
    out.repository = std::move(source);
  }
  out.tags = std::move(entry.tags);
  out.capabilities = {"mcp_server"};
  out.rating = 4.0F;
  out.downloads = 0;
  return out;
}

bool matches_catalog_entry(const RegistryEntry& entry, std::string_view query,
                           std::span<const std::string> keywords) {
  const std::string q = util::to_lower(query);
  const std::string description = util::to_lower(entry.description);
  const auto tags = lowered(entry.tags);
  if (contains(description, q)) return true;
  for (const auto& t : tags) {
    // Tags are compared both ways, so the longer query "github issues" still finds the tag
    // "github". Keywords further down are compared one way only: the tag must contain the keyword.
    if (contains(t, q) || contains(q, t)) return true;
  }
  if (any_contains(entry.capabilities, q)) return true;
  for (const auto& keyword : keywords) {
    const std::string k = util::to_lower(keyword);
    if (contains(description, k)) return true;
    if (std::ranges::any_of(tags, [&](const std::string& t) { return contains(t, k); })) {
      return true;
    }
  }
  return false;
}

// Compares whole queries in lower case, so the caller lowers the query first; "web" is expanded,
// "web search" is not.
std::vector<std::string> expand_query_terms(std::string_view lowered_query) {
  if (lowered_query == "ai" || lowered_query == "llm") {
    return {"artificial intelligence", "machine learning", "neural", "model", "gpt"};
  }
  if (lowered_query == "web") return {"http", "browser", "scraping", "automation", "selenium"};
  if (lowered_query == "file") return {"filesystem", "directory", "folder", "path", "storage"};
  if (lowered_query == "github") {
    return {"git",   "repository",   "repo",  "version control", "source code",
            "pull request", "issue", "commit"};
  }
  if (lowered_query == "database") {
    return {"sql", "postgres", "mysql", "sqlite", "mongodb", "query", "data"};
  }
  // Any other query gets its plural. A description with "browsers" then scores twice for the query
  // "browser": 8 for the query and 4 for the plural.
  return {std::string(lowered_query) + "s"};
}

// Adds up points for the name, description, tags, capabilities, rating and downloads; there is no
// upper limit, and only the order of the scores matters to the sort.
float relevance_score(const RegistryEntry& entry, std::string_view query) {
  const std::string q = util::to_lower(query);
  const std::string n = util::to_lower(entry.name);

  // A query that only hits the dotted namespace of a registry name
  // (prefix.prefix.owner/server) says nothing about the server.
  if (const auto last_dot = entry.name.rfind('.'); last_dot != std::string::npos) {
    // Covers what stands before the last dot. For "io.github.acme/github-tools" the pieces are
    // "io" and "github", so the query "github" scores 0 although the server's own name has it too.
    std::string_view rest(entry.name.data(), last_dot);
    std::size_t start = 0;
    // A start equal to the length is still valid and gives an empty last piece, as after two dots
    // in a row; beyond it `substr` would throw.
    while (start <= rest.size()) {
      const auto dot = rest.find('.', start);
      const auto piece = rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start);
      if (contains(util::to_lower(piece), q)) return 0.0F;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }

  float score = n == q ? 20.0F : 0.0F;
  // A view into `n`. The last dot takes precedence over the slash, so "io.github.acme/weather" is
  // judged as "acme/weather", and "acme/weather" as "weather". A plain name equal to the query
  // earns both bonuses, 20 + 15.
  std::string_view short_name = n;
  if (const auto dot = n.rfind('.'); dot != std::string::npos) {
    short_name = std::string_view(n).substr(dot + 1);
  } else if (const auto slash = n.rfind('/'); slash != std::string::npos) {
    short_name = std::string_view(n).substr(slash + 1);
  }
  if (contains(short_name, q)) score += 15.0F;

  const auto terms = expand_query_terms(q);
  const std::string d = util::to_lower(entry.description);
  if (contains(d, q)) score += 8.0F;
  // Each term counts on its own: for the query "web", the description "HTTP browser automation"
  // earns 3 * 4 = 12 points.
  for (const auto& term : terms) {
    if (contains(d, util::to_lower(term))) score += 4.0F;
  }
  for (const auto& t : lowered(entry.tags)) {
    // An exact tag gets 6 points instead of 3, not on top of them. Related terms are added in
    // either case and may overlap: for "github", the tag "repository" earns 2 for "repository" and
    // 2 for "repo".
    if (t == q) {
      score += 6.0F;
    } else if (contains(t, q)) {
      score += 3.0F;
    }
    for (const auto& term : terms) {
      if (contains(t, util::to_lower(term))) score += 2.0F;
    }
  }
  for (const auto& c : lowered(entry.capabilities)) {
    if (contains(c, q)) score += 3.0F;
  }
  if (entry.rating) score += *entry.rating * 0.5F;
  // log10(0) would sink the entry to minus infinity; a count of 0 only
  // means that the source gives none.
  if (entry.downloads && *entry.downloads > 0) {
    score += std::log10(static_cast<float>(*entry.downloads)) * 0.5F;
  }
  return score;
}

// Compares neighbours only and keeps the first of each run: a, a, b, a becomes a, b, a. To remove
// every duplicate, the caller must bring equal names together first.
void remove_adjacent_duplicates(std::vector<RegistryEntry>& entries) {
  auto end = std::unique(entries.begin(), entries.end(),
                         [](const RegistryEntry& a, const RegistryEntry& b) { return a.name == b.name; });
  entries.erase(end, entries.end());
}

void sort_by_relevance(std::vector<RegistryEntry>& entries, std::string_view query) {
  std::vector<std::pair<float, RegistryEntry>> scored;
  scored.reserve(entries.size());
  for (auto& entry : entries) {
    // Each score is worked out once here and not in the comparison, which would lower and search
    // the same texts again and again.
    const float score = relevance_score(entry, query);
    scored.emplace_back(score, std::move(entry));
  }
  // Highest score first. The stable sort keeps equal scores in their incoming order, which matters
  // for the entries that all got 0 for a namespace hit.
  std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
  entries.clear();
  for (auto& [score, entry] : scored) entries.push_back(std::move(entry));
}

}  // namespace orv::server_discovery
