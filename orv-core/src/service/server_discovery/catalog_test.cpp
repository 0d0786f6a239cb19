/*
 * Pins down the built-in server list, the cutting of repository names and the name lookup. The
 * first test compares every record with a separately written table, and the other two run small
 * tables of inputs and expected results. The lookup is tried first on the built-in list, then on
 * hand-made entries that reach cases the list lacks: package identifiers, duplicates and non-ASCII
 * names. No network or fixture is needed.
 */
#include "server_discovery/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::server_discovery {
namespace {

TEST(BuiltinCatalog, HoldsTheFiveServersInOrderWithTheirValues) {
  // The expected values are written out again here, so a change to the catalogue has to be made in
  // both places.
  struct Row {
    const char* name;
    const char* description;
    const char* npm;
    std::vector<std::string> tags;
    std::vector<std::string> capabilities;
    float rating;
    std::uint64_t downloads;
  };
  const std::vector<Row> rows = {
      {"filesystem",
       "File system operations and file management",
       "@modelcontextprotocol/server-filesystem",
       {"filesystem", "files", "storage"},
       {"read_files", "write_files", "list_directories"},
       4.8f,
       50000},
      {"brave-search",
       "Web search using Brave Search API",
       "@modelcontextprotocol/server-brave-search",
       {"search", "web", "brave"},
       {"web_search", "search_results"},
       4.5f,
       25000},
      {"github",
       "GitHub repository operations and API access",
       "@modelcontextprotocol/server-github",
       {"github", "git", "repository", "code"},
       {"repo_operations", "issue_management", "pr_management"},
       4.7f,
       35000},
      {"postgres",
       "PostgreSQL database operations and queries",
       "@modelcontextprotocol/server-postgres",
       {"database", "postgresql", "sql"},
       {"sql_queries", "database_operations"},
       4.6f,
       20000},
      {"memory",
       "Persistent memory and knowledge storage",
       "@modelcontextprotocol/server-memory",
       {"memory", "storage", "knowledge"},
       {"store_memories", "recall_memories"},
       4.4f,
       15000},
  };
  auto catalog = builtin_catalog();
  // Must stop the test on a mismatch, because the loop below indexes the catalogue by the table's
  // size.
  ASSERT_EQ(catalog.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = catalog[i];
    const auto& r = rows[i];
    EXPECT_EQ(e.name, r.name);
    EXPECT_EQ(e.description, r.description);
    EXPECT_EQ(e.npm_package, std::optional<std::string>(r.npm));
    // The install method holds its own copy of the package name, so this also shows that the name
    // was not lost when it was moved into the record.
    EXPECT_EQ(e.install_method.text(), std::string("NPM: ") + r.npm);
    EXPECT_EQ(e.repository,
              std::optional<std::string>("https://github.com/modelcontextprotocol/servers"));
    EXPECT_EQ(e.tags, r.tags);
    EXPECT_EQ(e.capabilities, r.capabilities);
    // Exact comparison works because both sides come from the same float literals, with no
    // arithmetic between.
    EXPECT_EQ(e.rating, std::optional<float>(r.rating));
    EXPECT_EQ(e.downloads, std::optional<std::uint64_t>(r.downloads));
    // These optional fields stay unset for built-in records; in particular, the lookup finds them
    // by name or npm package, not through a package list.
    EXPECT_FALSE(e.packages || e.remotes || e.environment_variables) << e.name;
  }
  // Fresh records each call: changing one list leaves the next untouched.
  catalog[0].name = "changed";
  EXPECT_EQ(builtin_catalog()[0].name, "filesystem");
}

TEST(GithubRepoName, TakesTheRepositoryPartOfTheAddress) {
  struct Case {
    const char* address;
    const char* name;
  };
  // An address ending at the owner gets the fallback, while "owner/" and "owner/.git" have the
  // slash and give an empty name. The name "git" has no dot and is kept whole.
  const std::vector<Case> cases = {
      {"https://github.com/owner/weather-server", "weather-server"},
      {"https://github.com/owner/weather-server.git", "weather-server"},
      {"https://github.com/owner/weather-server/tree/main", "weather-server"},
      {"https://github.com/owner", "github-repo"},
      {"https://gitlab.com/owner/weather-server", "github-repo"},
      {"https://github.com/owner/.git", ""},
      {"https://github.com/owner/", ""},
      {"https://github.com/owner/abc", "abc"},
      {"https://github.com/owner/git", "git"},
      {"https://github.com/owner/repo?tab=readme", "repo?tab=readme"},
  };
  for (const auto& c : cases) EXPECT_EQ(github_repo_name(c.address), c.name) << c.address;
  EXPECT_EQ(github_repo_name("http://127.0.0.1:9/acme/tool.git", "127.0.0.1:9"), "tool");
}

TEST(FindCatalogEntry, MatchesNameNpmPackageOrPackageIdentifierIgnoringAsciiCase) {
  const auto catalog = builtin_catalog();
  struct Case {
    const char* name;
    const char* found;  // nullptr: nothing
  };
  // The no-break space U+00A0 and the em space U+2003 check that trimming goes beyond ASCII. The
  // empty name finds nothing because no built-in entry has an empty name or package.
  const std::vector<Case> cases = {
      {"MEMORY", "memory"},
      {"  memory \t", "memory"},
      {"\u00a0memory\u2003", "memory"},
      {"@modelcontextprotocol/server-memory", "memory"},
      {"@ModelContextProtocol/Server-Github", "github"},
      {"memor", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = find_catalog_entry(catalog, c.name);
    // A null pointer in the table means that no entry may answer.
    if (c.found) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->name, c.found) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }

  // Has no npm_package, so the search below can succeed only through the package list.
  RegistryEntry packaged;
  packaged.name = "io.acme/weather";
  records::PackageInfo package;
  package.registry_type = "npm";
  package.identifier = "@acme/weather-mcp";
  packaged.packages = std::vector{package};
  RegistryEntry accented;
  accented.name = "caf\u00e9";
  // The copy carries the same package identifier under another name, so the order of the entries
  // alone decides which one is returned.
  RegistryEntry second = packaged;
  second.name = "io.other/weather";
  const std::vector<RegistryEntry> results = {accented, packaged, second};
  const auto by_identifier = find_catalog_entry(results, "@ACME/weather-mcp");
  ASSERT_TRUE(by_identifier);
  EXPECT_EQ(by_identifier->name, "io.acme/weather");  // the earlier of the two that answer
  // Only ASCII letters fold: É does not answer to é.
  EXPECT_FALSE(find_catalog_entry(results, "CAF\u00c9"));
  // The ASCII letters differ in case while the é is the same bytes on both sides, so this one
  // matches.
  EXPECT_TRUE(find_catalog_entry(results, "CAF\u00e9"));
}

}  // namespace
}  // namespace orv::server_discovery
