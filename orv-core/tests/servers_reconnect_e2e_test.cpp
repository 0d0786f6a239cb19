// Bringing registered servers back through the built orv-core, against real
// MCP peers: the stdio fixture server, the paged Streamable HTTP fixture on
// loopback (noting the header the client sends) and the Docker gateway
// behind the fake `docker` program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/servers.h"
#include "support/servers_db.h"
#include "support/http_peer.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

// These strings are built in the order written, so kInterop has to stay above the two that use it.
const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
const std::string kPaged = kInterop + "/paged_http_server.mjs";

// Works on one database from two sides: a test stores connections through db_, runs the built
// binary as its own process on the same folder, then reads the rows back through db_.
class ServersReconnectE2E : public testing::ServersDbTest {
 protected:
  RunResult run(const std::vector<std::string>& args, std::string input = {},
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    auto options = testing::in_project(dir_.path());
    options.input = std::move(input);
    for (auto& e : env) options.env.push_back(std::move(e));
    return testing::run_orv(args, options);
  }
  // ASSERT needs a void function and ends only this helper; the calling test runs on with the
  // failure recorded.
  void add(const std::string& name, db::MCPConnectionType connection) {
    auto id = db_->upsert_server(name, connection, std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }
  // The result has two layers: whether the read worked and whether the server exists. Both are
  // checked before the dereference; otherwise a default connection is returned.
  db::MCPConnectionType stored(const std::string& name) {
    auto config = db_->get_server_config(name);
    EXPECT_TRUE(config && *config);
    return config && *config ? (*config)->config.connection_type : db::MCPConnectionType{};
  }
  std::string tools_of(const std::string& name) {
    return testing::one(*db_, "SELECT count(*) FROM tools t JOIN mcp_servers s ON t.server_id = s.id WHERE s.name = '" +
                                  name + "'");
  }
};

TEST_F(ServersReconnectE2E, HttpServerKeepsItsHeadersThroughReconnectAndUpdate) {
  testing::HttpPeer peer({"node", kPaged, "--note-header", "X-Api-Key"}, "listening on (\\d+)");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  const std::map<std::string, std::string> headers{{"X-Api-Key", "k-1"}};
  add("api", db::MCPConnectionType::HTTP{peer.url("/mcp"), headers, std::nullopt});

  auto reconnected = run({"reconnect", "api"});
  ASSERT_EQ(reconnected.code, 0) << reconnected.out << reconnected.err;
  EXPECT_NE(reconnected.out.find("🔄 Reconnecting to server: api\n"), std::string::npos);
  EXPECT_TRUE(reconnected.out.ends_with("✅ Reconnected and updated: api\n")) << reconnected.out;
  const auto sent = peer.lines_starting("fixture: header ", 1);
  // The loop over no lines would pass, so an empty list has to fail first.
  ASSERT_FALSE(sent.empty());
  for (const auto& line : sent) EXPECT_EQ(line, "fixture: header k-1");
  // add() stored just the connection, so these five tools come from the reconnect.
  EXPECT_EQ(tools_of("api"), "5");

  // The stored row is still the remote server, with its header, and no clear key in the file.
  db::MCPConnectionType row = stored("api");
  const auto* http = std::get_if<db::MCPConnectionType::HTTP>(&row.value);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->url, peer.url("/mcp"));
  ASSERT_TRUE(http->headers);
  EXPECT_EQ(http->headers->count("X-Api-Key"), 1u);
  // The header's name may be read back, but its value k-1 must not stand in the stored text.
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM mcp_servers WHERE connection_config LIKE '%k-1%'"), "0");

  // update-config moves the server to another URL and keeps the stored header.
  testing::HttpPeer moved({"node", kPaged, "--note-header", "X-Api-Key"}, "listening on (\\d+)");
  ASSERT_TRUE(moved.ok()) << moved.stderr_text();
  // The command line carries no header, so the k-1 that the second peer notes has to come from the
  // stored row.
  auto updated = run({"update-config", "api", moved.url("/mcp")});
  ASSERT_EQ(updated.code, 0) << updated.out << updated.err;
  EXPECT_TRUE(updated.out.ends_with("✅ Updated configuration and rediscovered capabilities for: api\n"));
  const auto after = moved.lines_starting("fixture: header ", 1);
  ASSERT_FALSE(after.empty());
  for (const auto& line : after) EXPECT_EQ(line, "fixture: header k-1");
  row = stored("api");
  // The assignment above replaced the value that http pointed into, so the pointer is fetched
  // anew.
  http = std::get_if<db::MCPConnectionType::HTTP>(&row.value);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->url, moved.url("/mcp"));
}

TEST_F(ServersReconnectE2E, DockerGatewayServerStaysOne) {
  add("gw", db::MCPConnectionType::DockerGateway{{"fetch"}, "stdio", std::nullopt});
  // The fake docker gets this path in FAKE_DOCKER_ARGS, so the file's existence shows that the
  // reconnect went through that program.
  const fs::path args_file = dir_.path() / "docker-args";
  const std::string path = kInterop + "/fake_docker:" + std::getenv("PATH");
  auto result = run({"reconnect", "gw"}, {}, {{"PATH", path}, {"FAKE_DOCKER_ARGS", args_file.string()}});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_TRUE(result.out.ends_with("✅ Reconnected and updated: gw\n")) << result.out;
  EXPECT_TRUE(fs::exists(args_file));
  const db::MCPConnectionType row = stored("gw");
  const auto* gateway = std::get_if<db::MCPConnectionType::DockerGateway>(&row.value);
  // The gateway is started through docker, yet the row must keep its own type and server list. On
  // failure the message shows the type found.
  ASSERT_NE(gateway, nullptr) << testing::one(*db_, "SELECT connection_type FROM mcp_servers WHERE name = 'gw'");
  EXPECT_EQ(gateway->servers, std::vector<std::string>{"fetch"});
}

TEST_F(ServersReconnectE2E, ReconnectAllSkipsTheMacServerAndStartsTheBundledNpx) {
  // The install's bundled npx: a script that notes its arguments and starts the fixture.
  fs::create_directories(dir_.path() / ".node");
  const fs::path npx = dir_.path() / ".node" / "npx";
  const fs::path noted = dir_.path() / "npx-args";
  {
    // The block closes the stream before the script is run: the text has to be flushed, and Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream script(npx);
    // exec replaces the shell with node, so the fixture talks directly on the pipes the script was
    // given. None of the noted arguments are passed on to it.
    script << "#!/bin/sh\necho \"$@\" > '" << noted.string() << "'\nexec node '" << kFixture << "'\n";
  }
  ::chmod(npx.c_str(), 0755);
  add("a-fixture", db::MCPConnectionType::STDIO{"node", {kFixture}});
  add("orv-mac-control", db::MCPConnectionType::STDIO{"./orv-mac-control", {}});
  add("z-npx", db::MCPConnectionType::STDIO{"npx", {"-y", "pkg"}});
  // off has the same working command as a-fixture, so just its inactive flag keeps it from being
  // started.
  add("off", db::MCPConnectionType::STDIO{"node", {kFixture}});
  ASSERT_TRUE(db_->set_server_active("off", false));

  // From another working folder: the bundled npx is the install's, not the working folder's.
  testing::TempDir elsewhere;
  auto options = testing::in_project(dir_.path());
  options.cwd = elsewhere.path();
  auto result = testing::run_orv({"reconnect-all"}, options);
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // The count of 3 includes the skipped server but not off. If the 1/3 line were missing, find
  // would give npos and the whole output would be compared, which fails.
  EXPECT_EQ(result.out.substr(0, result.out.find("  🔄 Reconnecting 1/3")),
            "🔄 Reconnecting 3 active servers...\n\n");
  const auto at = [&](const std::string& text) { return result.out.find(text); };
  ASSERT_NE(at("  🔄 Reconnecting 1/3: a-fixture\n"), std::string::npos) << result.out;
  // One string across the lines proves that the skip stands between the two servers and uses up
  // number 2: the next one is 3/3.
  ASSERT_NE(at("    ✅ Reconnected: a-fixture\n\n  ⏭️  Skipping orv-mac-control (macOS-only) on this platform\n"
               "  🔄 Reconnecting 3/3: z-npx\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(at("    ✅ Reconnected: z-npx\n\n"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("🔄 Reconnection process completed\n"));
  EXPECT_EQ(at("Reconnecting 2/3"), std::string::npos);
  std::ifstream args(noted);
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "-y pkg");
  EXPECT_EQ(tools_of("a-fixture"), "5");
  EXPECT_EQ(tools_of("off"), "0");
}

TEST_F(ServersReconnectE2E, ExportThenImportRegistersTheSameServers) {
  add("echo-one", db::MCPConnectionType::STDIO{"node", {kFixture}});
  // The extra argument makes the two rows differ, so the export has to carry the argument list.
  add("echo-two", db::MCPConnectionType::STDIO{"node", {kFixture, "--banner"}});
  auto exported = run({"export-servers"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  auto listed = run({"list"});

  testing::TempDir other;
  auto created = db::Database::new_((other.path() / "orv-core.db").string());
  ASSERT_TRUE(created);
  auto seeded = (*created)->list_servers();
  ASSERT_TRUE(seeded);
  // A new database may already list servers; they are removed so that the later list holds just
  // the imported ones.
  for (const auto& s : *seeded) ASSERT_TRUE((*created)->remove_server(s.name));
  // Releases the handle to the database before orv-core opens the same file.
  created->reset();
  auto options = testing::in_project(other.path());
  options.input = exported.out;
  auto imported = testing::run_orv({"import-servers"}, options);
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  EXPECT_TRUE(imported.out.starts_with("📥 Importing 2 servers...\n\n  📥 Importing 1/2: echo-one\n")) << imported.out;
  EXPECT_NE(imported.out.find("    ✅ Imported: echo-two\n\n📥 Import process completed\n"), std::string::npos)
      << imported.out;
  auto relisted = testing::run_orv({"list"}, testing::in_project(other.path()));
  // Equal list and export texts show that names, commands and arguments came through the round
  // trip in the same order.
  EXPECT_EQ(relisted.out, listed.out);
  EXPECT_EQ(testing::run_orv({"export-servers"}, testing::in_project(other.path())).out, exported.out);
}

}  // namespace
}  // namespace orv
