// The stored-server commands that start no server, through the built
// orv-core in a temporary project: the catalogue note of `tools`, the exit
// codes of the reports, `list` into a reader that has gone away, and
// `import-servers` waiting on standard input that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/servers.h"
#include "support/servers_db.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"

namespace orv {
namespace {

using testing::RunResult;

class ServersListingE2E : public testing::ServersDbTest {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_orv(args, testing::in_project(dir_.path()));
  }
};

TEST_F(ServersListingE2E, ToolsPrintsTheStoredCatalogueAndItsNote) {
  const auto id = add("weather", "./fake-mcp", {"a"});
  testing::exec(*db_, "INSERT INTO tools (server_id, name, description, input_schema) VALUES (" +
                          std::to_string(id) + ", 'forecast', 'Daily forecast', '{not json'), (" +
                          std::to_string(id) + ", 'alerts', NULL, NULL)");
  auto tools = run({"tools", "weather"});
  EXPECT_EQ(tools.code, 0) << tools.err;
  EXPECT_EQ(tools.out,
            "🔍 Querying tools from database...\n"
            "✅ Found 2 tools in database:\n\n"
            "📦 weather:\n"
            "  🔧 alerts\n"
            "  🔧 forecast - Daily forecast\n"
            "\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n"
            "\n(catalog read from orv-core.db — pass --live to spawn the server and re-discover its tools)\n");

  auto list = run({"list"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "📋 Connected MCP servers:\n  - weather: ./fake-mcp a\n");

  // A stored schema that is not JSON fails the command after the fence.
  auto schema = run({"tool-schema", "forecast"});
  EXPECT_EQ(schema.code, 1);
  EXPECT_TRUE(schema.out.ends_with("📋 Input Schema:\n```json\n")) << schema.out;
  EXPECT_TRUE(schema.err.starts_with("Error: ")) << schema.err;

  auto missing = run({"config", "nobody"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "❌ Server not found: nobody\n");
  EXPECT_NE(missing.err.find("Error: Server not found: nobody"), std::string::npos) << missing.err;
}

TEST_F(ServersListingE2E, ListIntoAClosedPipeExitsZeroSilently) {
  // Far more than a pipe holds, so the writes meet the closed reader.
  std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                    "INSERT INTO mcp_servers (name, command, args) SELECT 'server-' || i, './srv', "
                    "'[\"a-rather-long-argument-to-fill-the-pipe\"]' FROM n";
  testing::exec(*db_, sql);
  auto options = testing::in_project(dir_.path());
  options.program = "/bin/bash";
  auto piped = testing::run_orv(
      {"-c", "set -o pipefail; \"" + testing::orv_core_binary().string() + "\" list | head -0"}, options);
  EXPECT_EQ(piped.code, 0);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "");
}

TEST_F(ServersListingE2E, ImportWithStandardInputLeftOpenGivesUpAfterTenSeconds) {
  // A writer that holds the pipe open and sends nothing.
  auto options = testing::in_project(dir_.path());
  options.program = "/bin/bash";
  const auto started = std::chrono::steady_clock::now();
  auto result = testing::run_orv(
      {"-c", "exec 3< <(exec sleep 30 2>/dev/null); writer=$!; \"" + testing::orv_core_binary().string() +
                 "\" import-servers <&3; rc=$?; kill $writer; exit $rc"},
      options);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "No input provided for import\n");
  EXPECT_LT(waited, std::chrono::seconds(25));
  EXPECT_GE(waited, std::chrono::seconds(9));
}

}  // namespace
}  // namespace orv
