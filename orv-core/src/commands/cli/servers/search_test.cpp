#include "cli/servers/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/registry_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::cli::servers {
namespace {

using server_discovery::InstallMethod;
using server_discovery::RegistryEntry;

// Everything is derived from the name: "s1" gives the description "does s1" and the package
// "@x/s1". Tags and downloads stay unset, so their lines are absent from the report. The name is
// moved into e first, so the later lines must read e.name.
RegistryEntry entry(std::string name, float rating = 4.0f) {
  RegistryEntry e;
  e.name = std::move(name);
  e.description = "does " + e.name;
  e.install_method = InstallMethod::Npm{"@x/" + e.name};
  e.rating = rating;
  return e;
}

std::vector<RegistryEntry> entries(int n) {
  std::vector<RegistryEntry> out;
  for (int i = 1; i <= n; ++i) out.push_back(entry("s" + std::to_string(i)));
  return out;
}

// The expected text for entry("s" + i) at rank i. The same number serves as rank and as name, so
// it fits only lists built by entries and shown from the start; change it together with entry.
std::string block(int i) {
  const std::string n = std::to_string(i);
  return n + ". 📦 s" + n + "\n   📝 does s" + n + "\n   ⭐ Rating: 4.0/5.0\n   🔧 Install: NPM: @x/s" +
         n + "\n\n";
}

const std::string kHint = "🚀 To install a server: orv-core install <server-name>\n";

// Covers the limit from each side: above it (12 against 10) the "Showing" line appears, exactly at
// it (10 against 10) it does not, and a limit of 0 leaves the header, that line and the hint. An
// empty result ends without the install hint.
TEST(SearchReport, CountsLimitAndTheShowingLine) {
  EXPECT_EQ(search_report("weather forecast", {}, 10),
            "❌ No servers found for query: \"weather forecast\"\n"
            "💡 Try different keywords or check your internet connection\n");

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += block(i);
  EXPECT_EQ(search_report("q", entries(12), 10),
            "✅ Found 12 servers (showing top 10):\n\n" + ten +
                "💡 Showing 10 of 12 results. Use --limit 12 to see more.\n" + kHint);
  EXPECT_EQ(search_report("q", entries(10), 10),
            "✅ Found 10 servers (showing top 10):\n\n" + ten + kHint);
  EXPECT_EQ(search_report("q", entries(5), 0),
            "✅ Found 5 servers (showing top 0):\n\n💡 Showing 0 of 5 results. Use --limit 5 to see "
            "more.\n" +
                kHint);
}

// Each entry lacks something different, to show that a missing value drops its whole line and
// leaves no gap.
TEST(SearchReport, OptionalLinesFollowTheEntry) {
  RegistryEntry github;
  github.name = "weather-mcp";
  github.description = "MCP server from GitHub repository: https://github.com/acme/weather-mcp";
  github.install_method = InstallMethod::Git{"https://github.com/acme/weather-mcp", std::nullopt};
  github.tags = {"github", "git", "user-added"};
  github.rating = 3.0f;
  // Zero is a value that is set, so its line must appear, unlike the unset count of "bare".
  github.downloads = 0;
  RegistryEntry official;
  official.name = "io.acme/weather";
  official.description = "Weather";
  // The second field ends up in parentheses after the address.
  official.install_method = InstallMethod::Remote{"https://w.example.com/mcp", "sse"};
  official.rating = 5.0f;
  official.downloads = 1000;
  RegistryEntry bare;
  bare.name = "bare";
  bare.description = "nothing known";
  bare.install_method = InstallMethod::Manual{"Read the docs"};
  RegistryEntry rated = entry("rated", 4.8f);
  EXPECT_EQ(search_report("w", std::vector{github, official, bare, rated}, 10),
            "✅ Found 4 servers (showing top 4):\n\n"
            "1. 📦 weather-mcp\n"
            "   📝 MCP server from GitHub repository: https://github.com/acme/weather-mcp\n"
            "   🏷️  Tags: github, git, user-added\n"
            "   ⭐ Rating: 3.0/5.0\n"
            "   📊 Downloads: 0\n"
            "   🔧 Install: Git: https://github.com/acme/weather-mcp\n\n"
            "2. 📦 io.acme/weather\n"
            "   📝 Weather\n"
            "   ⭐ Rating: 5.0/5.0\n"
            "   📊 Downloads: 1000\n"
            "   🔧 Install: Remote: https://w.example.com/mcp (sse)\n\n"
            "3. 📦 bare\n"
            "   📝 nothing known\n"
            "   🔧 Install: Manual: Read the docs\n\n"
            "4. 📦 rated\n"
            "   📝 does rated\n"
            "   ⭐ Rating: 4.8/5.0\n"
            "   🔧 Install: NPM: @x/rated\n\n" +
                kHint);
}

class SearchCommand : public orv::testing::CoreDbTest {
 protected:
  // Runs the command without keywords and returns all that reached the sink. A failure is recorded
  // but does not stop the test, so the output so far is still compared.
  std::string run(const std::string& query, std::size_t limit = 10) {
    std::string out;
    auto s = search_catalogue(db_, query, {}, limit, string_sink(out));
    EXPECT_TRUE(s) << s.error().chain();
    return out;
  }
  // Joins the messages of all discovery rows with "|", so one comparison checks both their text
  // and their number.
  std::string discovery_rows() {
    return orv::testing::one(
        *db_, "SELECT group_concat(message, '|') FROM work_logs WHERE category = 'discovery'");
  }
  orv::testing::RegistryStandin official_;
  orv::testing::EnvGuard env_;
};

TEST_F(SearchCommand, PrintsTheOfficialAnswerAndLogsTheDiscovery) {
  official_.serve("/v0/servers", 200,
                  orv::testing::read_file(std::string(ORV_TEST_FIXTURES_DIR) +
                                          "/registry/official_weather.json"));
  // The address has to be set before run, which creates the registry client.
  env_.set("ORV_MCP_REGISTRY_URL", official_.base().c_str());
  env_.set("ORV_MCP_SERVER_LIST_URL", nullptr);
  const std::string out = run("weather");
  // Only the banner, the count and the first entry are pinned here; the end is checked separately,
  // leaving the other two entries free.
  EXPECT_TRUE(out.starts_with(
      "🔍 Searching for MCP servers: \"weather\"\n✅ Found 3 servers (showing top 3):\n\n"
      "1. 📦 weather\n   📝 Weather forecasts for any city\n   ⭐ Rating: 5.0/5.0\n"
      "   📊 Downloads: 1000\n   🔧 Install: NPM: @acme/weather\n\n"))
      << out;
  EXPECT_TRUE(out.ends_with(kHint)) << out;
  EXPECT_EQ(discovery_rows(), "Discovered 3 MCP servers for query 'weather'");
}

// Unreachable sources are not an error: run still expects success, and the answer comes from
// entries that need no network.
TEST_F(SearchCommand, BothSourcesDownListsTheCatalogueAndLogsEvenNothing) {
  std::string dead;
  {
    orv::testing::RegistryStandin gone;
    dead = gone.base();
  }
  env_.set("ORV_MCP_REGISTRY_URL", dead.c_str());
  env_.set("ORV_MCP_SERVER_LIST_URL", dead.c_str());
  const std::string database = run("database");
  EXPECT_NE(database.find("✅ Found 1 servers (showing top 1):\n\n1. 📦 postgres\n"
                          "   📝 PostgreSQL database operations and queries\n"
                          "   🏷️  Tags: database, postgresql, sql\n"
                          "   ⭐ Rating: 4.6/5.0\n"
                          "   📊 Downloads: 20000\n"
                          "   🔧 Install: NPM: @modelcontextprotocol/server-postgres\n"),
            std::string::npos)
      << database;
  // The whole output is compared, which also shows that no install hint follows an empty result.
  EXPECT_EQ(run("weather forecast"),
            "🔍 Searching for MCP servers: \"weather forecast\"\n"
            "❌ No servers found for query: \"weather forecast\"\n"
            "💡 Try different keywords or check your internet connection\n");
  // Both runs share one database, so two rows are expected, the search that found nothing among
  // them.
  EXPECT_EQ(discovery_rows(),
            "Discovered 1 MCP servers for query 'database'|Discovered 0 MCP servers for query "
            "'weather forecast'");
}

}  // namespace
}  // namespace orv::cli::servers
