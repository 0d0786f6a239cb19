// Keep tests, conversions, related terms, scores and order of registry
// search results.
#include "server_discovery/ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::server_discovery {
namespace {

// Small builders make servers, packages, variables and entries with only the fields a test needs,
// and tables of rows run them through the keep tests, conversions, related terms, score and
// ordering. Expected values are written out by hand, so a changed weight, text or default shows up
// as a failing row. Within a table, neighbouring rows often differ in one detail, and that detail
// is the rule being pinned. The tests share no state and can run in any order.
OfficialRegistryServer official(std::string name, std::string description,
                                std::optional<std::string> status = std::nullopt) {
  OfficialRegistryServer s;
  s.name = std::move(name);
  s.description = std::move(description);
  s.status = std::move(status);
  return s;
}

// Sets only the type and the identifier; a test that needs environment variables assigns them
// afterwards, so a plain package here stands for one that declares none.
records::PackageInfo package(std::string type, std::string identifier) {
  records::PackageInfo p;
  p.registry_type = std::move(type);
  p.identifier = std::move(identifier);
  return p;
}

records::EnvironmentVariable variable(std::string name) {
  records::EnvironmentVariable v;
  v.name = std::move(name);
  return v;
}

// Rating and downloads stay unset, so a score computed from such an entry comes from its texts
// alone until a test fills those two in.
RegistryEntry entry(std::string name, std::string description, std::vector<std::string> tags = {},
                    std::vector<std::string> capabilities = {}) {
  RegistryEntry e;
  e.name = std::move(name);
  e.description = std::move(description);
  e.tags = std::move(tags);
  e.capabilities = std::move(capabilities);
  return e;
}

TEST(OfficialServerFilter, StatusOnlyDropsInactiveNonMatches) {
  struct Row {
    OfficialRegistryServer server;
    std::string query;
    std::vector<std::string> keywords;
    bool kept;
  };
  // Rows three to six share one text that never matches and vary only the status: unset, "active"
  // and "Inactive" are kept, "inactive" is dropped, which pins an exact, case-sensitive
  // comparison. The last three rows are all inactive and show that a match in the name, or of a
  // single keyword in the description, outweighs the status.
  const std::vector<Row> rows = {
      {official("io.acme/weather", "Forecasts"), "WEATHER", {}, true},
      {official("x", "Über alles"), "über", {}, true},
      {official("x", "unrelated"), "weather", {}, true},
      {official("x", "unrelated", "active"), "weather", {}, true},
      {official("x", "unrelated", "inactive"), "weather", {}, false},
      {official("x", "unrelated", "Inactive"), "weather", {}, true},
      {official("weather", "old", "inactive"), "weather", {}, true},
      {official("x", "gives Forecasts", "inactive"), "weather", {"forecast"}, true},
      {official("x", "unrelated", "inactive"), "weather", {"nothing", "here"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.server.name + " / " + row.server.description);
    EXPECT_EQ(matches_official_server(row.server, row.query, row.keywords), row.kept);
  }
}

TEST(OfficialServerConversion, InstallMethodAndPackage) {
  struct Row {
    std::string name;
    std::vector<records::PackageInfo> packages;
    std::optional<std::string> repository_url;
    std::vector<records::RemoteInfo> remotes;
    InstallMethod method;
    std::optional<std::string> npm_package;
  };
  // The first package of a known type decides the method, so "oci" is passed over and "nuget" wins
  // over a later "npm". The npm package name is looked up separately: the NuGet row still reports
  // "@a/s". Types are case-sensitive, so "NPM" counts as unknown and the repository is used. An
  // empty repository address falls through to the first remote, and with no remote to the manual
  // text. A server whose own name is "@acme/self" gives that name as its npm package.
  const std::vector<Row> rows = {
      {"s", {package("oci", "img"), package("npm", "@a/s")}, {}, {}, InstallMethod::Npm{"@a/s"}, "@a/s"},
      {"s",
       {package("nuget", "Acme.Server"), package("npm", "@a/s")},
       {},
       {},
       InstallMethod::Manual{"Install via NuGet: dotnet add package Acme.Server"},
       "@a/s"},
      {"s", {package("pypi", "weather-mcp")}, {}, {},
       InstallMethod::Binary{"pypi:weather-mcp", "weather-mcp"}, std::nullopt},
      {"s", {package("NPM", "@a/s")}, "https://github.com/a/s", {},
       InstallMethod::Git{"https://github.com/a/s", std::nullopt}, std::nullopt},
      {"s", {}, "", {{"sse", "https://r.test/sse"}, {"streamable-http", "https://r.test/mcp"}},
       InstallMethod::Remote{"https://r.test/sse", "sse"}, std::nullopt},
      {"s", {}, "", {}, InstallMethod::Manual{"Manual installation required. Check server documentation."},
       std::nullopt},
      {"@acme/self", {}, {}, {},
       InstallMethod::Manual{"Manual installation required. Check server documentation."},
       "@acme/self"},
  };
  for (const auto& row : rows) {
    auto server = official(row.name, "d");
    // Empty lists in a row mean the field is left unset on the server, not set to an empty list.
    if (!row.packages.empty()) server.packages = row.packages;
    // Tests presence, not content: a row with "" still gets a repository record, and the entry
    // must carry that empty address in its repository field even though the install method ignores
    // it.
    if (row.repository_url) server.repository = OfficialRepositoryInfo{*row.repository_url, "github"};
    if (!row.remotes.empty()) server.remotes = row.remotes;
    const auto e = from_official_server(server);
    SCOPED_TRACE(row.method.text());
    EXPECT_EQ(e.install_method, row.method);
    EXPECT_EQ(e.npm_package, row.npm_package);
    EXPECT_EQ(e.repository, row.repository_url);
  }
}

TEST(PackageEnvVars, CopiesEveryPackagesListFieldForFieldInPackageOrder) {
  // Fills in more than the name, so that a copy which loses or swaps one of these fields fails the
  // whole-record comparison below.
  records::EnvironmentVariable full;
  full.name = "API_KEY";
  full.description = "the key";
  full.is_required = true;
  full.is_secret = false;
  full.format = "string";
  full.default_value = "none";
  auto first = package("npm", "a");
  first.environment_variables = std::vector{variable("Z"), full};
  auto empty = package("npm", "b");
  empty.environment_variables = std::vector<records::EnvironmentVariable>{};
  auto last = package("pypi", "c");
  last.environment_variables = std::vector{variable("A")};
  auto server = official("s", "d");
  // A package without variables and one with an empty list stand between the two that have some;
  // neither may leave a gap or end the walk early. The expected order Z, API_KEY, A also shows
  // that nothing is sorted by name.
  server.packages = std::vector<records::PackageInfo>{first, package("oci", "x"), empty, last};
  EXPECT_EQ(package_env_vars(server),
            (std::vector<records::EnvironmentVariable>{variable("Z"), full, variable("A")}));

  // No variables at all, and then no packages at all, both give an empty list here; it is the
  // conversion to an entry that turns this into an absent value.
  server.packages = std::vector<records::PackageInfo>{package("npm", "a"), empty};
  EXPECT_TRUE(package_env_vars(server).empty());
  EXPECT_TRUE(package_env_vars(official("s", "d")).empty());
}

TEST(OfficialServerConversion, CarriesRecordsAndFixedValues) {
  auto server = official("io.acme/weather", "Forecasts");
  auto first = package("npm", "@acme/weather");
  first.environment_variables = std::vector{variable("A"), variable("B")};
  auto second = package("pypi", "weather");
  second.environment_variables = std::vector{variable("C")};
  server.packages = std::vector<records::PackageInfo>{first, package("oci", "img"), second};
  server.remotes = std::vector<records::RemoteInfo>{{"sse", "https://r.test"}};
  // The conversion takes its server by value, so this passes a copy and the original lists are
  // still there to compare with below.
  const auto e = from_official_server(server);
  // Stops the test here when the list is absent, because the loop below dereferences it.
  ASSERT_TRUE(e.environment_variables);
  std::vector<std::string> names;
  for (const auto& v : *e.environment_variables) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(e.packages, server.packages);
  EXPECT_EQ(e.remotes, server.remotes);
  EXPECT_TRUE(e.tags.empty());
  EXPECT_EQ(e.capabilities, std::vector<std::string>{"mcp_server"});
  EXPECT_EQ(e.downloads, 1000u);
  EXPECT_EQ(e.rating, 5.0F);

  // Packages without variables give none, not an empty list.
  auto bare = official("b", "d");
  bare.packages = std::vector<records::PackageInfo>{package("npm", "b")};
  EXPECT_FALSE(from_official_server(bare).environment_variables);
  EXPECT_FALSE(from_official_server(official("c", "d")).packages);
}

TEST(PublicListEntry, ReadAndConvert) {
  struct Row {
    std::string key;
    std::string value;
    std::string description;
    std::vector<std::string> tags;
    InstallMethod method;
    std::optional<std::string> npm_package;
  };
  const InstallMethod no_repo =
      InstallMethod::Manual{"Manual installation required. No repository information available."};
  const std::vector<Row> rows = {
      {"weather-tool",
       R"({"display_name":"Weather Tool","tags":["weather",3,"api"],)"
       R"("installations":{"uvx":{"args":["https://github.com/acme/weather-tool","x"]}}})",
       "Weather Tool",
       {"weather", "api"},
       InstallMethod::Git{"https://github.com/acme/weather-tool", std::nullopt},
       "@modelcontextprotocol/server-weather-tool"},
      {"weather", R"({"installations":{"uvx":{"args":["https://github.com/acme/weather"]}}})",
       "weather", {}, InstallMethod::Git{"https://github.com/acme/weather", std::nullopt}, std::nullopt},
      {"gitlab-tool", R"({"installations":{"uvx":{"args":["https://gitlab.test/a/b"]}}})",
       "gitlab-tool", {}, InstallMethod::Git{"https://gitlab.test/a/b", std::nullopt}, std::nullopt},
      {"plus", R"({"installations":{"uvx":{"args":["git+https://github.com/a/plus"]}}})", "plus", {},
       no_repo, std::nullopt},
      {"plain", R"({"installations":{"uvx":{"args":["http://x.test/a"]}}})", "plain", {}, no_repo,
       std::nullopt},
      {"listed", R"([1,2])", "listed", {}, no_repo, std::nullopt},
      {"named", R"({"display_name":7,"tags":"weather"})", "named", {}, no_repo, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const auto read = public_list_entry(row.key, nlohmann::json::parse(row.value));
    EXPECT_EQ(read.categories, std::vector<std::string>{"mcp"});
    const auto e = from_public_entry(read);
    EXPECT_EQ(e.name, row.key);
    EXPECT_EQ(e.description, row.description);
    EXPECT_EQ(e.tags, row.tags);
    EXPECT_EQ(e.install_method, row.method);
    EXPECT_EQ(e.npm_package, row.npm_package);
    EXPECT_EQ(e.capabilities, std::vector<std::string>{"mcp_server"});
    EXPECT_EQ(e.rating, 4.0F);
    // Zero is a set value here, unlike an absent count; the scoring has to cope with it.
    EXPECT_EQ(e.downloads, 0u);
    EXPECT_FALSE(e.packages || e.remotes || e.environment_variables);
  }
}

TEST(PublicListEntry, Filter) {
  const auto e = public_list_entry(
      "weather-tool", nlohmann::json::parse(R"({"display_name":"Forecasts","tags":["Climate"]})"));
  struct Row {
    std::string query;
    std::vector<std::string> keywords;
    bool kept;
  };
  // The first four rows match one field each: the name, the display name, a tag, and the fixed
  // category "mcp" through "MC". With "database" matching nothing, one fitting keyword is enough,
  // and it too is compared without regard to case.
  const std::vector<Row> rows = {
      {"WEATHER", {}, true},  {"forecast", {}, true}, {"climate", {}, true},
      {"MC", {}, true},       {"database", {}, false}, {"database", {"x", "CLIM"}, true},
      {"database", {"sql"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(matches_public_entry(e, row.query, row.keywords), row.kept);
  }
}

TEST(CatalogFilter, TagsBothWaysAndNeverTheName) {
  const auto brave = entry("brave-search", "Web search", {"brave", "search"}, {"web_search"});
  struct Row {
    std::string query;
    std::vector<std::string> keywords;
    bool kept;
  };
  // A query also matches when it contains a tag: "brave-search" and "brave-s" are kept because the
  // tag "brave" lies inside them. "_sea" is found only in the capability "web_search". Keywords
  // are tested more narrowly: "_search" is dropped although that capability holds it and although
  // it contains the tag "search".
  const std::vector<Row> rows = {
      {"brave-search", {}, true}, {"WEB", {}, true},     {"sear", {}, true},
      {"_sea", {}, true},         {"brave-s", {}, true}, {"database", {}, false},
      {"xyz", {"web"}, true},     {"xyz", {"rav"}, true}, {"xyz", {"_search"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(matches_catalog_entry(brave, row.query, row.keywords), row.kept);
  }
  // The query equals the name, yet the entry is dropped, because neither its description nor a tag
  // or capability holds "postgres".
  EXPECT_FALSE(matches_catalog_entry(entry("postgres", "SQL data"), "postgres"));
}

TEST(QueryTerms, Table) {
  // The lookup takes the query as a whole: "files" does not find the row for "file", and "web
  // search" is not split into words. Both get the plain "s" form, even where that gives "filess".
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"ai", {"artificial intelligence", "machine learning", "neural", "model", "gpt"}},
      {"llm", {"artificial intelligence", "machine learning", "neural", "model", "gpt"}},
      {"web", {"http", "browser", "scraping", "automation", "selenium"}},
      {"file", {"filesystem", "directory", "folder", "path", "storage"}},
      {"github",
       {"git", "repository", "repo", "version control", "source code", "pull request", "issue",
        "commit"}},
      {"database", {"sql", "postgres", "mysql", "sqlite", "mongodb", "query", "data"}},
      {"files", {"filess"}},
      {"web search", {"web searchs"}},
  };
  for (const auto& [query, terms] : rows) EXPECT_EQ(expand_query_terms(query), terms) << query;
}

TEST(RelevanceScore, Cases) {
  // The only entry here with a dotted name. "beta" and "ALPHA" occur in its leading parts but not
  // in gamma/weather, and the expected score is 0 with even the rating and download shares left
  // out.
  auto dotted = from_official_server(official("alpha.beta.gamma/weather", "Forecasts"));
  auto exact = entry("Weather", "");
  auto described = entry("x", "Filesystem and directory access for files");
  auto tagged = entry("x", "", {"web", "webhooks", "http-client", "other"});
  auto capable = entry("x", "", {}, {"mcp_server", "MCP"});
  auto community = entry("x", "");
  community.rating = 4.0F;
  community.downloads = 0;
  auto single = entry("x", "");
  single.downloads = 1;
  auto ai = entry("x", "A neural model");

  struct Row {
    // Points at the local entries above, which have to outlive the table.
    const RegistryEntry* entry;
    std::string query;
    float score;
  };
  // Rating counts half, so 5.0 gives 2.5 and 4.0 gives 2.0. A thousand downloads give 1.5 and a
  // single one gives nothing. A name equal to the query scores 35, one that merely contains it 15.
  // "AI" earns 8 from "neural" and "model" alone, which also shows that the query is lower-cased
  // before its related terms are looked up.
  const std::vector<Row> rows = {
      {&dotted, "beta", 0.0F},
      {&dotted, "ALPHA", 0.0F},
      // Short name gamma/weather holds the query; rating 5 and 1000 downloads.
      {&dotted, "weather", 15.0F + 2.5F + 1.5F},
      // "forecasts", the one related term, is in the description too.
      {&dotted, "forecast", 8.0F + 4.0F + 2.5F + 1.5F},
      {&exact, "weather", 35.0F},
      {&exact, "eath", 15.0F},
      // Description holds the query (8) and two related terms (4 each).
      {&described, "file", 16.0F},
      // Tags: equal 6, containing 3; the term "http" in "http-client" 2.
      {&tagged, "web", 6.0F + 3.0F + 2.0F},
      {&capable, "mcp", 6.0F},
      {&community, "y", 2.0F},
      {&single, "y", 0.0F},
      {&ai, "AI", 8.0F},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry->name + " / " + row.query);
    const float score = relevance_score(*row.entry, row.query);
    // The community entry has zero downloads, where a bare logarithm would give minus infinity;
    // this check names that failure directly.
    EXPECT_TRUE(std::isfinite(score));
    EXPECT_FLOAT_EQ(score, row.score);
  }
}

TEST(Ranking, NeighboursCollapseAndSortIsStable) {
  // Only neighbours collapse, and the first of a run survives: x1, x2, x3, y, x4 becomes x1, y,
  // x4. A later repeat after another name stays.
  std::vector<RegistryEntry> runs = {entry("x", "1"), entry("x", "2"), entry("x", "3"),
                                     entry("y", ""), entry("x", "4")};
  remove_adjacent_duplicates(runs);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].description, "1");
  EXPECT_EQ(runs[2].description, "4");

  // Community entries (no downloads) rank by what they match, not last.
  auto low_a = entry("a", "");
  low_a.downloads = 0;
  auto high = entry("b", "weather");
  high.downloads = 0;
  auto low_c = entry("c", "");
  low_c.downloads = 0;
  auto official_one = from_official_server(official("d", ""));
  // For "weather" the scores are 0, 8, 0 and 4: "b" matches in its description, and "d" has no
  // match but earns 2.5 for its rating and 1.5 for its downloads. "a" and "c" tie and keep their
  // order.
  std::vector<RegistryEntry> list = {low_a, high, low_c, official_one};
  sort_by_relevance(list, "weather");
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));

  // Past twenty entries the order is still stable.
  std::vector<RegistryEntry> many;
  // Sorts often handle short ranges by insertion, which is stable by accident, so a short list
  // would not expose an unstable sort. Odd numbers match the query, even ones do not.
  for (int i = 0; i < 25; ++i) many.push_back(entry(std::to_string(i), i % 2 ? "weather" : ""));
  sort_by_relevance(many, "weather");
  for (int i = 0; i < 25; ++i) {
    // The 12 odd names come first, 1 to 23, then the 13 even ones from 0 to 24: position 11 holds
    // 23 and position 12 holds 0.
    const int expected = i < 12 ? 2 * i + 1 : 2 * (i - 12);
    EXPECT_EQ(many[i].name, std::to_string(expected));
  }
}

}  // namespace
}  // namespace orv::server_discovery
