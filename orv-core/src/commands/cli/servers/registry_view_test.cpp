#include "cli/servers/registry_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"

namespace orv::cli::servers {
namespace {

const std::string kEverything =
    std::string(ORV_INTEROP_DIR) +
    "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

const std::string kTrailer =
    "💡 Registry Commands:\n"
    "   • orv-core registry --detailed  # Show full details\n"
    "   • orv-core registry --filter installed  # Filter by type\n"
    "   • orv-core tools <server-name>  # Show server tools\n"
    "   • orv-core inspect <server-name>  # Launch visual inspector\n";

TEST(RegistryView, FilterKeepsRowsByName) {
  const std::vector<db::ServerListRow> rows = {
      {"mcp-weather", "node", "[]"}, {"server-files", "node", "[]"}, {"notes", "node", "[]"}};
  struct Case {
    const char* filter;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"all", {"mcp-weather", "server-files", "notes"}},
      {"installed", {"mcp-weather", "server-files"}},
      {"manual", {"notes"}},
      {"connected", {"mcp-weather", "server-files", "notes"}},
      {"Installed", {"mcp-weather", "server-files", "notes"}},
      {"", {"mcp-weather", "server-files", "notes"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& row : filter_registry_rows(rows, c.filter)) kept.push_back(row.name);
    EXPECT_EQ(kept, c.kept) << c.filter;
  }
  // Case-sensitive on the name.
  EXPECT_TRUE(filter_registry_rows({{"MCP-weather", "x", "[]"}}, "installed").empty());
}

TEST(RegistryView, IconKindAndCommandWordFollowTheCommandText) {
  struct Case {
    const char* command;
    const char* icon;
    const char* kind;
    const char* word;
  };
  const std::vector<Case> cases = {
      {"node /srv/MCP-servers/weather/index.js", "🤖", "🤖 Auto-installed", "node"},
      {"/srv/MCP-servers/w/npm", "🤖", "🤖 Auto-installed", "/srv/MCP-servers/w/npm"},
      {"npx", "📦", "📦 NPM package", "npx"},
      {"npm", "⚙️ ", "📦 NPM package", "npm"},
      {"node", "🟢", "🟢 Node.js server", "node"},
      {"python3", "🐍", "🐍 Python server", "python3"},
      {"  uvx  run", "⚙️ ", "⚙️  Manual setup", "uvx"},
      {"", "⚙️ ", "⚙️  Manual setup", "unknown"},
      {" \t ", "⚙️ ", "⚙️  Manual setup", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_icon(c.command), c.icon) << c.command;
    EXPECT_EQ(registry_kind(c.command), c.kind) << c.command;
    EXPECT_EQ(command_word(c.command), c.word) << c.command;
  }
}

class RegistryReport : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    env_.set("DEBUG", nullptr);
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  std::string report(const std::string& filter, bool detailed) {
    std::string out;
    auto s = print_registry(*db_, *pool_, {filter, detailed}, string_sink(out));
    EXPECT_TRUE(s) << s.error().chain();
    return out;
  }
  void store_tools(std::int64_t id, int count) {
    std::vector<records::Tool> tools;
    for (int i = 1; i <= count; ++i) {
      records::Tool tool;
      tool.name = "t" + std::to_string(i);
      tools.push_back(std::move(tool));
    }
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
  }
  orv::testing::EnvGuard env_;
  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(RegistryReport, EmptyDatabaseGivesTheThreeHints) {
  EXPECT_EQ(report("all", false), "📋 Lodestar 4 Server Registry\n" + std::string(60, '=') +
                                      "\n"
                                      "⚠️  No servers registered\n"
                                      "\n"
                                      "💡 Add servers using:\n"
                                      "   • orv-core connect <name> <command> <args>\n"
                                      "   • orv-core search <task> --limit 5\n"
                                      "   • orv-core install <server-name>\n");
}

TEST_F(RegistryReport, ListViewProbesEachServerThroughThePool) {
  add("everything", "node", {kEverything, "stdio"});
  add("mcp-weather", "/nonexistent/MCP-servers/weather/npm-run", {});
  add("notes", "/nonexistent/npx-notes", {});
  EXPECT_EQ(
      report("all", false),
      "📋 Lodestar 4 Server Registry\n" + std::string(60, '=') +
          "\n"
          "📊 Registry Overview:\n"
          "   Total Servers: 3\n"
          "   Filtered View: 3 servers\n"
          "   Filter: all\n"
          "\n"
          "📦 Server List:\n"
          "   1. 🟢 ✅ Available everything - node\n"
          "   2. 🤖 ⚠️  Unavailable mcp-weather - /nonexistent/MCP-servers/weather/npm-run\n"
          "   3. 📦 ⚠️  Unavailable notes - /nonexistent/npx-notes\n"
          "\n"
          "📈 Registry Statistics:\n"
          "   🤖 Auto-installed: 1\n"
          "   📦 NPM packages: 2\n"
          "   ⚙️  Manual setup: 1\n"
          "\n" +
          kTrailer);
  const std::string installed = report("installed", false);
  EXPECT_NE(
      installed.find("   Total Servers: 3\n   Filtered View: 1 servers\n   Filter: installed\n"),
      std::string::npos)
      << installed;
  EXPECT_NE(installed.find(
                "   🤖 Auto-installed: 1\n   📦 NPM packages: 1\n   ⚙️  Manual setup: 0\n"),
            std::string::npos)
      << installed;
}

TEST_F(RegistryReport, DetailedViewShowsStoredOrLiveCapabilitiesAndTheKind) {
  store_tools(add("five", "/nonexistent/five", {"--a"}), 5);
  store_tools(add("six", "/nonexistent/npx-six", {}), 6);
  add("unreachable", "/nonexistent/python-x", {});
  add("live", "node", {kEverything, "stdio"});
  const std::string out = report("all", true);
  EXPECT_NE(out.find("\n🖥️  Detailed Server Information:\n\n1. 📦 Server: five\n"
                     "   Command: /nonexistent/five\n"
                     "   Arguments: [\"--a\"]\n"
                     "   📊 Capabilities:\n"
                     "      🔧 Tools: 5 available\n"
                     "      📝 Prompts: 0 available\n"
                     "      📄 Resources: 0 available\n"
                     "      🔧 Tool List: t1, t2, t3, t4, t5\n"
                     "   Type: ⚙️  Manual setup\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("      🔧 Tools: 6 available\n"
                     "      📝 Prompts: 0 available\n"
                     "      📄 Resources: 0 available\n"
                     "   Type: 📦 NPM package\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Server: unreachable\n   Command: /nonexistent/python-x\n   Arguments: []\n"
                     "   ⚠️  Capabilities: Unable to connect\n   Type: 🐍 Python server\n"),
            std::string::npos)
      << out;
  // Nothing stored for "live": its capabilities come from the running server.
  const auto live = out.find("Server: live\n");
  ASSERT_NE(live, std::string::npos) << out;
  // Rows come by name: live's block ends where six's begins.
  const auto six = out.find("Server: six\n");
  ASSERT_NE(six, std::string::npos) << out;
  const std::string tail = out.substr(live, six - live);
  EXPECT_NE(tail.find("   📊 Capabilities:\n      🔧 Tools: "), std::string::npos) << tail;
  EXPECT_EQ(tail.find("Unable to connect"), std::string::npos) << tail;
  EXPECT_NE(tail.find("   Type: 🟢 Node.js server\n"), std::string::npos) << tail;
}

}  // namespace
}  // namespace orv::cli::servers
