// `integrations list|disconnect|test` through the built orv-core: the table
// and JSON listing of HTTP servers with their credentials, the disconnect
// (with the eviction request to a stand-in daemon socket) and the live test
// against the reference server over Streamable HTTP on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "support/everything_http.h"
#include "support/server_commands.h"
#include "support/unix_listener.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::Strings;

// The daemon's socket: notes each request line and answers as evict does.
class DaemonStandIn {
 public:
  // The listener binds its socket inside `.orv`, so that folder must exist before an object is
  // made. The handler deals with one request per connection and closes it.
  explicit DaemonStandIn(const fs::path& root)
      : listener_(root / ".orv" / "daemon.sock", 8, [this](int fd) {
          // Reads byte by byte up to the newline that ends a request. A closed connection or an
          // error also ends the loop, and whatever came so far is kept.
          std::string line;
          char c = 0;
          while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
          {
            std::lock_guard lock(mu_);
            // The line is stored before the reply goes out, so a command that has had its answer
            // is sure to be visible in lines().
            lines_.push_back(line);
          }
          // MSG_NOSIGNAL below turns a client that has already hung up into a failed send, where
          // SIGPIPE would otherwise end the test program.
          const std::string reply = "{\"data\":{\"evicted\":true},\"ok\":true}\n";
          (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          ::close(fd);
        }) {}
  // Returns a copy made under the lock, so the caller can compare it while the handler goes on
  // adding lines.
  Strings lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  Strings lines_;
  // Declared last, so the mutex and the list exist before the first connection can arrive and the
  // listener is the first to be destroyed.
  testing::UnixListener listener_;
};

class Integrations : public testing::ServerCommandsTest {
 protected:
  // Registers a server without credentials. On failure the test is marked failed and 0 is
  // returned, so the caller goes on with an id instead of reading an error as a value.
  std::int64_t add_http(const std::string& name, const std::string& url) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::HTTP{url, std::nullopt, std::nullopt}, std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(0);
  }
  // The expiry is pasted into the SQL as it stands, so a date must bring its own single quotes
  // while the default is the keyword NULL.
  void credential(std::int64_t id, const std::string& type, const std::string& expires = "NULL") {
    testing::exec(*db_, "INSERT INTO server_credentials (server_id, credential_type, credential_value, expires_at) "
                        "VALUES (" + std::to_string(id) + ", '" + type + "', 'x', " + expires + ")");
  }
};

TEST_F(Integrations, ListAsTableAndJson) {
  EXPECT_EQ(run({"integrations", "list"}).out,
            "No remote apps connected.\nor run: orv-core oauth-begin <name> <mcp-url> --redirect-uri <url>\n");
  EXPECT_EQ(run({"integrations", "list", "--json"}).out, "[]\n");

  // This server gets two credentials that the listing shows and one that it leaves out, so it must
  // take up two lines and not three.
  const std::int64_t notion = add_http("notion", "https://mcp.notion.example/mcp");
  credential(notion, "oauth_access_token", "'2030-01-01 00:00:00'");
  credential(notion, "api_key");
  credential(notion, "refresh_token");  // not a kind the listing shows
  testing::exec(*db_, "UPDATE mcp_servers SET health_status = 'healthy' WHERE name = 'notion'");
  const std::int64_t long_name = add_http("a-rather-long-integration-name", "https://x.example/mcp");
  credential(long_name, "bearer_token");
  // Has no credential at all, so it appears with --all and is missing from the plain listing.
  add_http("pending", "https://pending.example/mcp");
  add("local", "./fake-mcp", {});
  const std::int64_t local_id = std::stoll(row("SELECT id FROM mcp_servers WHERE name = 'local'"));
  // Even with a credential a stdio server stays out of the listing. The totals below would be one
  // higher if it slipped in.
  credential(local_id, "api_key");
  testing::exec(*db_, "INSERT INTO tools (server_id, name) VALUES (" + std::to_string(notion) + ", 'search')");

  // The rule character takes several bytes in UTF-8, so the string constructor that repeats a
  // single char cannot build it.
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 90; ++i) r += "─";
    return r;
  }();
  // A NULL health shows as "unknown" in the table and as null in JSON.
  testing::exec(*db_, "UPDATE mcp_servers SET health_status = NULL WHERE name IN ('pending', 'a-rather-long-integration-name')");
  RunResult table = run({"integrations", "list"});
  ASSERT_EQ(table.code, 0) << table.err;
  // The name column is 24 wide plus a space. This name has 30 characters, is printed whole, and
  // pushes the rest of its line to the right.
  const std::string head = "NAME                     AUTH     TOOLS  HEALTH     URL\n" + rule + "\n" +
                           "a-rather-long-integration-name bearer   0      unknown    https://x.example/mcp\n";
  EXPECT_TRUE(table.out.starts_with(head)) << table.out;
  // One line per credential; their order within a server is the join's.
  const std::string oauth = "notion                   oauth    1      healthy    https://mcp.notion.example/mcp\n";
  const std::string key = "notion                   api_key  1      healthy    https://mcp.notion.example/mcp\n";
  // The total counts lines, not servers: one for the long name and two for notion make 3.
  const std::string tail = "\n3 integration(s) connected.\n";
  EXPECT_TRUE(table.out == head + oauth + key + tail || table.out == head + key + oauth + tail) << table.out;
  // Without a credential the AUTH column reads "none", whereas the JSON form below gives null.
  EXPECT_TRUE(run({"integrations", "list", "--all"}).out.find(
                  "pending                  none     0      unknown    https://pending.example/mcp\n") !=
              std::string::npos);

  RunResult json = run({"integrations", "list", "--json", "--all"});
  ASSERT_EQ(json.code, 0) << json.err;
  auto doc = util::parse_json(json.out);
  // One entry for the long name, two for notion and one for pending make four, in order of server
  // name.
  ASSERT_TRUE(doc && doc->is_array() && doc->size() == 4u) << json.out;
  const auto notion_oauth = nlohmann::json::parse(R"({"connected":true,"credential_type":"oauth_access_token",
      "expires_at":"2030-01-01 00:00:00","health":"healthy","mcp_url":"https://mcp.notion.example/mcp",
      "name":"notion","tool_count":1})");
  // The two notion entries may come in either order, so the oauth one is accepted at index 1 or 2.
  EXPECT_TRUE((*doc)[1] == notion_oauth || (*doc)[2] == notion_oauth) << json.out;
  EXPECT_EQ((*doc)[3], nlohmann::json::parse(R"({"connected":false,"credential_type":null,"expires_at":null,
      "health":null,"mcp_url":"https://pending.example/mcp","name":"pending","tool_count":0})"));
  // Members in name order, pretty-printed with two spaces.
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"connected\": true,\n    \"credential_type\": \"bearer_token\",\n"
                                   "    \"expires_at\": null,\n    \"health\": null,\n"
                                   "    \"mcp_url\": \"https://x.example/mcp\",\n"))
      << json.out;
  EXPECT_TRUE(json.out.ends_with("}\n]\n"));
}

TEST_F(Integrations, DisconnectForgetsCredentialsAndAsksTheDaemonToDropTheServer) {
  fs::create_directories(dir_.path() / ".orv");
  DaemonStandIn daemon(dir_.path());
  const std::int64_t id = add_http("notion", "https://mcp.notion.example/mcp");
  credential(id, "oauth_access_token");
  // Puts a row in each table that a disconnect might touch, so the counts below show which are
  // emptied and which are kept.
  testing::exec(*db_, "INSERT INTO oauth_configs (server_id, client_id) VALUES (" + std::to_string(id) + ", 'c')");
  testing::exec(*db_, "INSERT INTO tools (server_id, name) VALUES (" + std::to_string(id) + ", 'search')");

  RunResult r = run({"integrations", "disconnect", "notion"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Disconnected 'notion' (credentials deleted, server deactivated).\n");
  EXPECT_EQ(row("SELECT count(*) FROM server_credentials"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_configs"), "0");
  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'notion'"), "0");
  // The tools stay: disconnecting removes the credentials and the OAuth settings and clears the
  // active flag, but the catalogue rows remain.
  EXPECT_EQ(row("SELECT count(*) FROM tools"), "1");
  // Exactly one request, in compact form with its keys in name order, and it names the server
  // instead of giving its id.
  EXPECT_EQ(daemon.lines(), Strings{"{\"cmd\":\"evict\",\"payload\":{\"server\":\"notion\"}}"});

  // A deactivated server is treated like an unknown one, so no connection is tried.
  RunResult inactive = run({"integrations", "test", "notion"});
  EXPECT_EQ(inactive.out, "No active integration named 'notion' found.\n") << inactive.code << inactive.err;
  EXPECT_EQ(run({"integrations", "disconnect", "ghost"}).out, "No integration named 'ghost' found.\n");
  // Neither the refused test nor the unknown name may reach the daemon, so the count is still 1.
  EXPECT_EQ(daemon.lines().size(), 1u);

  // Any registered server, stdio too.
  add("local", "./fake-mcp", {});
  EXPECT_EQ(run({"integrations", "disconnect", "local"}).code, 0);
  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'local'"), "0");
}

TEST_F(Integrations, TestListsTheToolsLiveAndStoresThem) {
  testing::EverythingHttp everything;
  ASSERT_TRUE(everything.running());
  add_http("everything", everything.url());
  RunResult r = run({"integrations", "test", "everything"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The reference server decides how many tools it has, so the expected texts are built from the
  // number stored and not from a fixed one.
  const std::string stored = row("SELECT count(*) FROM tools");
  // The listing prints ten names at most. The check for the closing "more" line needs at least
  // eleven tools.
  ASSERT_GT(std::stoi(stored), 10) << r.out;
  EXPECT_TRUE(r.out.starts_with("Testing integration 'everything'...\n✅ Connection OK — " + stored +
                                " tools available:\n   • "))
      << r.out;
  // With 13 tools stored, for example, the last line would read "... and 3 more".
  EXPECT_TRUE(r.out.ends_with("   ... and " + std::to_string(std::stoi(stored) - 10) + " more\n")) << r.out;
  // Two heading lines, ten names and the closing line give 13 newlines, so the names beyond the
  // tenth are really left out.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 10 + 1) << r.out;

  // Nothing is expected to listen on loopback port 1, so the connection fails quickly. The failure
  // is a finding, reported on stdout with exit code 0.
  add_http("down", "http://127.0.0.1:1/mcp");
  RunResult down = run({"integrations", "test", "down"});
  ASSERT_EQ(down.code, 0) << down.err;
  EXPECT_TRUE(down.out.starts_with("Testing integration 'down'...\n❌ Connection failed: ")) << down.out;
}

TEST_F(Integrations, TestOfExactlyTenTools) {
  // The script behind `./fake-mcp` is written by the test. Writing it again further down changes
  // the tool count without registering the server anew.
  fixture_script("fake-mcp", {"--tools", "10"});
  add("ten", "./fake-mcp", {});
  RunResult r = run({"integrations", "test", "ten"});
  ASSERT_EQ(r.code, 0) << r.err;
  // At exactly ten tools the last name ends the output and no "more" line follows. One tool
  // further, the list still stops at the tenth name and the remainder is 1.
  EXPECT_TRUE(r.out.ends_with("   • extra_10\n")) << r.out;
  EXPECT_EQ(r.out.find("... and"), std::string::npos);
  fixture_script("fake-mcp", {"--tools", "11"});
  EXPECT_TRUE(run({"integrations", "test", "ten"}).out.ends_with("   • extra_10\n   ... and 1 more\n"));
  // All eleven are stored although ten were printed. The second test replaced the first one's
  // rows, which would otherwise bring the count to 21.
  EXPECT_EQ(row("SELECT count(*) FROM tools"), "11");
}

}  // namespace
}  // namespace orv
