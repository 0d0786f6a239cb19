// `search` and `registry` through the built orv-core in a temporary project,
// with the registries served on loopback.
#include <gtest/gtest.h>

#include <string>

#include "support/orv_binary.h"
#include "support/registry_standin.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using testing::RegistryStandin;
using testing::RunResult;

// ORV_TEST_FIXTURES_DIR is a macro set when the test is compiled, so the path does not hang on the
// project folder of a run.
std::string fixture(const std::string& name) {
  return testing::read_file(std::string(ORV_TEST_FIXTURES_DIR) + "/registry/" + name);
}

// The command runs as a child process in dir_, while db_ looks at the same project's database,
// which is how a test sees the rows that a search wrote.
class SearchRegistryE2E : public testing::ServersDbTest {
 protected:
  // Both registry addresses are parameters without defaults, so a search started through here has
  // to say where each registry lives.
  RunResult run(const std::vector<std::string>& args, const std::string& official,
                const std::string& list) {
    auto options = testing::in_project(dir_.path());
    options.env.emplace_back("ORV_MCP_REGISTRY_URL", official);
    options.env.emplace_back("ORV_MCP_SERVER_LIST_URL", list);
    return testing::run_orv(args, options);
  }
  // Joining the messages with '|' lets one string comparison check content and number together: a
  // second row would turn the result into "first|second".
  std::string discovery_rows() {
    return testing::one(
        *db_, "SELECT group_concat(message, '|') FROM work_logs WHERE category = 'discovery'");
  }
};

TEST_F(SearchRegistryE2E, SearchPrintsTheOfficialAnswerAndLogsOneDiscoveryRow) {
  // `list` is given no route. It is there so that the test can show, by its empty target list,
  // that a good official answer keeps the command away from it.
  RegistryStandin official, list;
  official.serve("/v0/servers", 200, fixture("official_weather.json"));
  const auto r = run({"search", "weather"}, official.base(), list.base());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      "🔍 Searching for MCP servers: \"weather\"\n✅ Found 3 servers (showing top 3):\n"))
      << r.out;
  EXPECT_NE(r.out.find("\n   🔧 Install: NPM: @acme/weather\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("🚀 To install a server: orv-core install <server-name>\n")) << r.out;
  // Read before the second search, whose own log row would be joined to this one.
  EXPECT_EQ(discovery_rows(), "Discovered 3 MCP servers for query 'weather'");
  EXPECT_TRUE(list.targets().empty());

  const auto spaced = run({"search", "file system", "--limit", "1"}, official.base(), list.base());
  ASSERT_EQ(spaced.code, 0) << spaced.err;
  // The space must travel as %20. The limit is not part of the request, so it acts on the answer
  // when that is printed.
  EXPECT_EQ(official.targets().back(), "/v0/servers?search=file%20system");
  EXPECT_NE(spaced.out.find("(showing top 1)"), std::string::npos) << spaced.out;
}

TEST_F(SearchRegistryE2E, OfficialFailureFallsBackToTheListThenTheCatalogue) {
  RegistryStandin official, list;
  // An HTTP error is one way for the official registry to fail; the unreachable address further
  // down is the other.
  official.serve("/v0/servers", 500, "down");
  list.serve("/api/servers.json", 200, fixture("servers_list.json"));
  const auto from_list = run({"search", "weather"}, official.base(), list.base());
  ASSERT_EQ(from_list.code, 0) << from_list.err;
  EXPECT_NE(from_list.out.find("1. 📦 aa-weather\n"), std::string::npos) << from_list.out;
  EXPECT_EQ(list.targets(), std::vector<std::string>{"/api/servers.json"});

  std::string dead;
  {
    RegistryStandin gone;
    dead = gone.base();
  }
  // With both registries unreachable the answer has to come from the catalogue, and the empty
  // standard error below shows that the fallback is silent.
  const auto database = run({"search", "database"}, dead, dead);
  ASSERT_EQ(database.code, 0) << database.err;
  EXPECT_NE(database.out.find("1. 📦 postgres\n"), std::string::npos) << database.out;
  EXPECT_NE(database.out.find("   ⭐ Rating: 4.6/5.0\n"), std::string::npos) << database.out;
  EXPECT_EQ(database.err, "");

  // Additional keywords reach the filters.
  const auto keyword = run({"search", "zzz", "--keywords", "knowledge"}, dead, dead);
  ASSERT_EQ(keyword.code, 0) << keyword.err;
  // The query "zzz" is meant to match nothing, so the single hit comes from "knowledge".
  EXPECT_NE(keyword.out.find("✅ Found 1 servers (showing top 1):\n\n1. 📦 memory\n"),
            std::string::npos)
      << keyword.out;

  // Finding nothing is a normal outcome: exit code 0, with the message on standard output.
  const auto none = run({"search", "weather forecast"}, dead, dead);
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_NE(none.out.find("❌ No servers found for query: \"weather forecast\"\n"),
            std::string::npos)
      << none.out;
}

TEST_F(SearchRegistryE2E, RegistryOnAnEmptyDatabasePrintsItsHints) {
  const auto r = testing::run_orv({"registry"}, testing::in_project(dir_.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "📋 Lodestar 4 Server Registry\n" + std::string(60, '=') +
                       "\n⚠️  No servers registered\n\n💡 Add servers using:\n"
                       "   • orv-core connect <name> <command> <args>\n"
                       "   • orv-core search <task> --limit 5\n"
                       "   • orv-core install <server-name>\n");

  // The command path does not exist, and the server must still be listed, marked as unavailable.
  add("notes", "/nonexistent/notes-server", {});
  const auto listed =
      testing::run_orv({"registry", "--filter", "manual"}, testing::in_project(dir_.path()));
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(
      listed.out.find("   1. ⚙️  ⚠️  Unavailable notes - /nonexistent/notes-server\n"),
      std::string::npos)
      << listed.out;
}

}  // namespace
}  // namespace orv
