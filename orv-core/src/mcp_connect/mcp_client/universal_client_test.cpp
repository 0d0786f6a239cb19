// The client handle against real parts: a real orv-core.db for the
// credentials and roots, server-everything over stdio and over Streamable
// HTTP, the fixture server, and the fake docker gateway.
#include "mcp_client/universal_client.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/docker_gateway.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/stdio_connection.h"
#include "process/spawn.h"
#include "records/mcp_catalogue.h"
#include "support/core_db.h"
#include "support/everything_http.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Type = db::MCPConnectionType;

// The two paths below are built from this constant during static initialisation, which runs top to
// bottom within a translation unit, so it has to stay above them. The macro must expand to a
// string literal or something else a std::string can be made from.
const std::string kInterop = ORV_INTEROP_DIR;
const std::string kEverything = kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kFixture = kInterop + "/fixture_server.mjs";

// The optional arguments stay nullopt unless a test passes them, and an absent hint differs from
// an empty one: with nullopt the URL decides the transport mode, while an empty hint already
// counts as given.
Type http_type(std::string url, std::optional<std::map<std::string, std::string>> headers = std::nullopt,
               std::optional<std::string> hint = std::nullopt) {
  return Type::HTTP{std::move(url), std::move(headers), std::move(hint)};
}

// Expects the tool result itself, not the JSON-RPC envelope around it. A const json inserts
// nothing on operator[], so content must exist and hold an element; only a missing text key falls
// back to the empty string.
std::string echo_text(const json& result) { return result["content"][0].value("text", ""); }

// The processes whose parent is this test process.
std::vector<int> own_children() {
  std::vector<int> pids;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process directories in /proc have purely numeric names; entries such as "self" or "meminfo"
    // are passed over, which also keeps std::stoi below from throwing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can exit between the directory listing and this open. The stream then fails, the
    // loop below reads no line and the process is simply not counted.
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        // The line looks like "PPid:\t4242": the search starts at index 5, just past the colon,
        // skips the tab and leaves "4242", which is compared as text with our own pid.
        if (line.substr(line.find_first_not_of(" \t", 5)) == self) pids.push_back(std::stoi(name));
        break;
      }
    }
  }
  return pids;
}

// Fixture for the tests that need a database. Each test builds clients with new_ and inspects the
// concrete transport through transport_as, which is how ids, headers and pids become visible
// behind the common handle.
class UniversalClient : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // An ASSERT inside the base SetUp leaves only that function, so the wrapper is needed to stop
    // here as well; the lines below already rely on dir_ being usable.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    // The diagnostics test expects empty stderr until it sets DEBUG itself, so a value inherited
    // from the developer's shell must not reach the tests.
    env_.set("DEBUG", nullptr);
  }

  // Returns the row id that tests splice into their SQL. A fatal assertion cannot be used in a
  // function returning a value, so a failed upsert is recorded with EXPECT and the id becomes 0.
  std::int64_t register_server(const std::string& name, const Type& type) {
    auto id = db_->upsert_server(name, type, std::nullopt);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // Runs raw SQL for the tables the tests fill directly. It returns void because ASSERT needs
  // that; a failure marks the test as failed but leaves only this helper, not the calling test.
  void sql(const std::string& statement) {
    auto done = db_->with([&](auto& c) { return c.execute_batch(statement); });
    ASSERT_TRUE(done) << done.error().message();
  }

  testing::EnvGuard env_;
};

// --- Construction ---

TEST_F(UniversalClient, HttpConstructionTakesCredentialsOnlyWithADatabaseAndAKnownServer) {
  // Port 9 needs no listener: the test builds clients and never calls connect.
  const std::int64_t id = register_server("remote", http_type("http://127.0.0.1:9/mcp"));
  // The row sets no header_name, so the expected tables below also pin the default header for an
  // api_key, X-API-Key.
  sql("INSERT INTO server_credentials (server_id, credential_type, credential_value, source) VALUES (" +
      std::to_string(id) + ", 'api_key', 'k-123', 'database')");
  const std::map<std::string, std::string> configured{{"X-Extra", "1"}};

  // given_id is what the caller passes to new_, transport_id what the HTTP transport ends up with.
  // They differ in the looked-up case, where nullopt goes in and the id found by name comes out.
  // The last row uses an unregistered name to show that a given id needs no lookup by name.
  struct Case {
    const char* name;
    std::string server;
    std::optional<std::int64_t> given_id;
    bool with_db;
    std::optional<std::int64_t> transport_id;
    std::map<std::string, std::string> headers;
    bool transport_db;
  };
  const std::vector<Case> cases = {
      // No database: no credentials, no id in the transport even when one is given.
      {"no database", "remote", id, false, std::nullopt, configured, false},
      {"unknown name", "nobody", std::nullopt, true, std::nullopt, configured, true},
      {"looked-up id", "remote", std::nullopt, true, id, {{"X-Extra", "1"}, {"X-API-Key", "k-123"}}, true},
      {"given id", "other-name", id, true, id, {{"X-Extra", "1"}, {"X-API-Key", "k-123"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = UniversalMCPClient::new_(c.server, http_type("http://127.0.0.1:9/mcp", configured), c.given_id,
                                           c.with_db ? db_ : nullptr);
    ASSERT_TRUE(client) << client.error().message();
    // The client reports the id it was given, not the one resolved for the transport, so the
    // looked-up case still expects nullopt here while the transport holds the id.
    EXPECT_EQ(client->server_id(), c.given_id);
    EXPECT_EQ(client->kind(), ConnectionKind::Http);
    const auto* http = client->transport_as<HttpMCPConnection>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->server_id(), c.transport_id);
    EXPECT_EQ(http->server_name(), c.server);
    EXPECT_EQ(http->headers(), c.headers);
    EXPECT_EQ(http->base_url(), "http://127.0.0.1:9/mcp");
    // The transport's database is observed through its debug text. It is present even for the
    // unknown server, which has a database but no credentials to take from it.
    EXPECT_NE(http->debug_string().find(c.transport_db ? "has_database: true" : "has_database: false"),
              std::string::npos);
    EXPECT_FALSE(client->is_connected());
    EXPECT_EQ(client->shared_process(), nullptr);
  }
}

TEST_F(UniversalClient, StdioGetsItsRootsOnlyWithBothDatabaseAndIdAndGatewayItsServers) {
  const Type stdio = Type::STDIO{"node", {"server.js"}};
  const std::int64_t id = register_server("local", stdio);
  // The second root has a NULL name and must still count, hence the 2 expected when both the
  // database and the id are given.
  sql("INSERT INTO server_roots (server_id, uri, name) VALUES (" + std::to_string(id) +
      ", 'file:///w', 'w'), (" + std::to_string(id) + ", 'file:///x', NULL)");
  struct Case {
    std::optional<std::int64_t> id;
    bool with_db;
    int roots;
  };
  // The same server name is used throughout, and it is registered. The middle case still expects 0
  // roots, so for stdio a known name does not stand in for a missing id, unlike the credential
  // lookup for HTTP.
  for (const Case& c : {Case{id, false, 0}, Case{std::nullopt, true, 0}, Case{id, true, 2}}) {
    auto client = UniversalMCPClient::new_("local", stdio, c.id, c.with_db ? db_ : nullptr);
    ASSERT_TRUE(client);
    const auto* t = client->transport_as<StdioMCPConnection>();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->debug_string().find("server_roots_count: " + std::to_string(c.roots)), std::string::npos)
        << t->debug_string();
    EXPECT_EQ(t->pid(), 0u);  // nothing started before connect
  }

  // The gateway client gets a database but no id. Its server list comes from the connection type
  // alone, and the final comparison checks that the type is kept with its transport and port
  // unchanged.
  auto gateway = UniversalMCPClient::new_("docker-fetch", Type::DockerGateway{{"fetch", "time"}, "stdio", 8811},
                                          std::nullopt, db_);
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->kind(), ConnectionKind::DockerGateway);
  const auto* g = gateway->transport_as<DockerGatewayMCPConnection>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->docker_servers(), (std::vector<std::string>{"fetch", "time"}));
  EXPECT_FALSE(gateway->is_connected());
  EXPECT_EQ(gateway->connection_type(), (Type{Type::DockerGateway{{"fetch", "time"}, "stdio", 8811}}));
}

// The rows pin two easily broken details. Without a hint the URL test is a plain substring match,
// so "/ssel/stream" selects Sse although no path segment equals "sse". With a hint only the exact
// lower-case "sse" selects Sse: "SSE" and even an empty hint give Http against a URL ending in
// /sse.
TEST(TransportDetection, TheHintWinsAndWithoutOneAnySseInTheUrlChoosesTheLegacyMode) {
  struct Case {
    std::optional<std::string> hint;
    const char* url;
    HttpTransportMode mode;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "http://h/sse", HttpTransportMode::Sse},
      {std::nullopt, "http://h/sse/more", HttpTransportMode::Sse},
      {std::nullopt, "http://h/sse?x=1", HttpTransportMode::Sse},
      {std::nullopt, "http://h/ssel/stream", HttpTransportMode::Sse},
      {std::nullopt, "http://h/mcp", HttpTransportMode::Http},
      {"sse", "http://h/mcp", HttpTransportMode::Sse},
      {"SSE", "http://h/sse", HttpTransportMode::Http},
      {"http", "http://h/sse", HttpTransportMode::Http},
      {"", "http://h/sse", HttpTransportMode::Http},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " hint " + c.hint.value_or("<none>"));
    EXPECT_EQ(detect_transport_mode(c.hint, c.url), c.mode);
    // The same case then goes through the constructor, so the free function and the connection
    // cannot drift apart. A new connection must also start without a session and with its id
    // counter at 0.
    HttpConnectionRecord record;
    record.url = c.url;
    record.hint = c.hint;
    record.server_name = "s";
    auto built = HttpMCPConnection::new_with_transport_and_name(record);
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->transport_mode(), c.mode);
    EXPECT_EQ((*built)->base_url(), c.url);
    EXPECT_EQ((*built)->session_id(), std::nullopt);
    EXPECT_EQ((*built)->request_id(), 0u);
  }
}

// --- Credentials as headers ---

TEST(CredentialHeaders, RowsBecomeHeadersInRowOrder) {
  // Three states of an environment variable are prepared: set, set to empty, and unset. Only the
  // first may yield a header; the other two make the env row disappear like a blank stored value.
  testing::EnvGuard env;
  env.set("Y1_SET_TOKEN", "from-env");
  env.set("Y1_EMPTY_TOKEN", "");
  env.set("Y1_UNSET_TOKEN", nullptr);
  // Builds a row with only the columns a case cares about. Leaving header and format as nullopt
  // exercises the defaults: X-API-Key for api_key, Authorization for the bearer kinds and custom.
  const auto row = [](std::string type, std::optional<std::string> value, std::string source = "database",
                      std::optional<std::string> header = std::nullopt,
                      std::optional<std::string> format = std::nullopt,
                      std::optional<std::string> env_name = std::nullopt) {
    db::ServerCredential c;
    c.credential_type = std::move(type);
    c.credential_value = std::move(value);
    c.source = std::move(source);
    c.header_name = std::move(header);
    c.header_format = std::move(format);
    c.env_var_name = std::move(env_name);
    return c;
  };
  using Headers = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::vector<db::ServerCredential> rows;
    Headers expected;
  };
  // In the format case the value v turns "T={token};K={key};{token}" into "T=v;K=v;v", so both
  // placeholders mean the same value and repeats are replaced too. In the Authorization case three
  // rows aim at one header and the earliest is kept, so row order matters. An env row takes its
  // value from the named variable and disregards the stored "ignored".
  const std::vector<Case> cases = {
      {"api key", {row("api_key", "k")}, {{"X-API-Key", "k"}}},
      {"bearer kinds",
       {row("oauth_token", "a", "database", "H1"), row("bearer_token", "b", "database", "H2"),
        row("oauth_access_token", "c", "database", "H3"), row("custom", "d", "database", "H4")},
       {{"H1", "Bearer a"}, {"H2", "Bearer b"}, {"H3", "Bearer c"}, {"H4", "d"}}},
      {"format replaces token then key",
       {row("api_key", "v", "database", "X", "T={token};K={key};{token}")},
       {{"X", "T=v;K=v;v"}}},
      {"refresh token never sent", {row("oauth_refresh_token", "r", "database", "X-R")}, {}},
      {"first Authorization wins",
       {row("oauth_access_token", "first"), row("bearer_token", "second"), row("custom", "third")},
       {{"Authorization", "Bearer first"}}},
      {"blank or missing values skip the row",
       {row("api_key", std::nullopt), row("custom", "  \t"), row("bearer_token", "")},
       {}},
      {"env source",
       {row("api_key", "ignored", "env", std::nullopt, std::nullopt, "Y1_SET_TOKEN"),
        row("bearer_token", "x", "env", std::nullopt, std::nullopt, "Y1_EMPTY_TOKEN"),
        row("custom", "x", "env", "H", std::nullopt, "Y1_UNSET_TOKEN")},
       {{"X-API-Key", "from-env"}}},
      {"undecryptable value arrives empty and is skipped", {row("oauth_access_token", "")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(credential_headers(c.rows), c.expected);
  }
}

// The precedence here is the reverse of that among rows: there the first row wins, but a
// configured header overrides whatever the rows gave.
TEST_F(UniversalClient, ConfiguredHeadersReplaceCredentialHeadersOfTheSameName) {
  const std::int64_t id = register_server("remote", http_type("http://127.0.0.1:9/mcp"));
  sql("INSERT INTO server_credentials (server_id, credential_type, credential_value, header_format, source) "
      "VALUES (" + std::to_string(id) + ", 'bearer_token', 'stored', NULL, 'database'), (" + std::to_string(id) +
      ", 'api_key', 'key-1', 'Key {key}', 'cli')");
  // Two rows and two configured headers make three results. The stored bearer token loses
  // Authorization to "Basic configured", the key passes through its format to become "Key key-1",
  // and X-Other has no rival. The 'cli' source is read from the stored value just like 'database'.
  auto built = HttpMCPConnection::new_with_credentials(
      "http://127.0.0.1:9/mcp", id, "remote", db_,
      std::map<std::string, std::string>{{"Authorization", "Basic configured"}, {"X-Other", "o"}}, std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->headers(), (std::map<std::string, std::string>{
                                     {"Authorization", "Basic configured"}, {"X-API-Key", "Key key-1"},
                                     {"X-Other", "o"}}));
  EXPECT_EQ((*built)->server_id(), id);

  // Rows of another server, or an id without rows, give none.
  auto bare = HttpMCPConnection::new_with_credentials("http://127.0.0.1:9/mcp", id + 100, "x", db_, std::nullopt,
                                                      "sse");
  ASSERT_TRUE(bare);
  // No headers at all is reported as nullopt, not as an empty map.
  EXPECT_EQ((*bare)->headers(), std::nullopt);
  EXPECT_EQ((*bare)->transport_mode(), HttpTransportMode::Sse);
}

// --- Copies ---

TEST_F(UniversalClient, CopiesOfStdioAndHttpClientsShareNothingButTheHttpSession) {
  // Id 4 is not registered in this test; it only has to reappear on the copy.
  auto stdio = UniversalMCPClient::new_("local", Type::STDIO{"node", {kEverything, "stdio"}}, 4, db_);
  ASSERT_TRUE(stdio);
  ASSERT_TRUE(stdio->connect());
  ASSERT_TRUE(stdio->initialize());
  const std::uint32_t pid = stdio->transport_as<StdioMCPConnection>()->pid();
  // The source has a running, initialised child at this point. The copy must carry over the
  // configuration but none of that state: no pid, a request counter at 0, and no effect on the
  // source's child, whose pid is compared again below.
  auto copy = stdio->clone();
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_FALSE(copy->shares_transport_with(*stdio));
  EXPECT_FALSE(copy->is_connected());
  EXPECT_EQ(copy->transport_as<StdioMCPConnection>()->pid(), 0u);
  EXPECT_EQ(copy->transport_as<StdioMCPConnection>()->request_id(), 0u);
  EXPECT_EQ(copy->server_id(), 4);
  EXPECT_EQ(copy->database(), db_);
  EXPECT_EQ(stdio->transport_as<StdioMCPConnection>()->pid(), pid);

  auto http = UniversalMCPClient::new_("remote", http_type("http://127.0.0.1:9/mcp"), std::nullopt, nullptr);
  ASSERT_TRUE(http);
  auto plain = http->clone();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->transport_as<HttpMCPConnection>()->session_id(), std::nullopt);
  // The session id is planted by hand because no server is running. The clone taken before this
  // line has none and the one taken after it has "S".
  http->transport_as<HttpMCPConnection>()->set_session_id("S");
  auto with_session = http->clone();
  ASSERT_TRUE(with_session);
  EXPECT_FALSE(with_session->shares_transport_with(*http));
  EXPECT_EQ(with_session->transport_as<HttpMCPConnection>()->session_id(), "S");
  EXPECT_EQ(with_session->server_name(), "remote");
}

// Puts a substitute docker command ahead of the real one, so gateway tests need no Docker
// installation. It builds on the parent fixture for the database and the temporary directory.
class FakeDockerClient : public UniversalClient {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UniversalClient::SetUp());
    // The fake directory goes first so that its docker is found before another one, and the old
    // PATH follows so that other programs remain reachable. PATH must be set in the environment,
    // since the getenv result is appended directly.
    path_ = kInterop + "/fake_docker:" + std::getenv("PATH");
    env_.set("PATH", path_.c_str());
    env_.set("FAKE_DOCKER_ARGS", (dir_.path() / "args").c_str());
    env_.set("FAKE_DOCKER_SERVERS", nullptr);
  }
  Type gateway() const { return Type::DockerGateway{{"fetch"}, "stdio", std::nullopt}; }
  std::string path_;
};

// A gateway clone behaves in two ways, depending on whether its source already holds a process.
// Both are checked here, first the shared case and then the independent one.
TEST_F(FakeDockerClient, GatewayCopiesShareOneProcessOrBringUpTheirOwn) {
  auto source = UniversalMCPClient::new_("docker-fetch", gateway(), std::nullopt, db_);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->connect());
  ASSERT_NE(source->shared_process(), nullptr);
  const std::uint32_t pid = source->shared_process()->pid();
  ASSERT_TRUE(source->initialize());
  ASSERT_TRUE(source->send_notification());

  // A source holding the process: the copies use it, no new gateway starts.
  const auto before = own_children().size();
  std::vector<UniversalMCPClient> copies;
  for (int i = 0; i < 3; ++i) {
    auto copy = source->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->shared_process(), source->shared_process());
    copies.push_back(std::move(*copy));
  }
  EXPECT_EQ(own_children().size(), before);
  for (auto& copy : copies) {
    auto echo = copy.call_tool("echo", json{{"message", "via copy"}});
    ASSERT_TRUE(echo) << echo.error().message();
    // Gateway calls return the whole JSON-RPC reply, so the result has to be taken out first; the
    // stdio and HTTP tests pass the returned value to echo_text directly.
    EXPECT_EQ(echo_text((*echo)["result"]), "Echo: via copy");
  }
  { auto dropped = std::move(*source); }
  EXPECT_TRUE(copies[0].is_connected());  // the last reference keeps the gateway
  EXPECT_EQ(copies[0].shared_process()->pid(), pid);

  // A source without a process: the copy connects and shakes hands itself.
  auto fresh = UniversalMCPClient::new_("docker-fetch", gateway(), std::nullopt, db_);
  ASSERT_TRUE(fresh);
  auto connected = fresh->clone();
  ASSERT_TRUE(connected);
  // Cloning must not change its source: the process the copy started belongs to the copy alone.
  EXPECT_EQ(fresh->shared_process(), nullptr);
  ASSERT_NE(connected->shared_process(), nullptr);
  // The copies made earlier are still in scope and keep the first gateway alive, so its pid cannot
  // have been reused and a different pid really means a second process.
  EXPECT_NE(connected->shared_process()->pid(), pid);
  EXPECT_TRUE(connected->is_connected());
  EXPECT_TRUE(connected->list_tools());
}

// The running client has to connect before PATH is replaced by an empty directory, because its
// process is the one handed to the second client later.
TEST_F(FakeDockerClient, AGatewayThatCannotStartGivesAnUnconnectedCopyAndConnectKeepsAHeldProcess) {
  auto running = UniversalMCPClient::new_("docker-fetch", gateway(), std::nullopt, db_);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->connect());
  const auto held = running->shared_process();

  testing::TempDir empty;
  env_.set("PATH", empty.path().c_str());  // no docker to start
  auto source = UniversalMCPClient::new_("docker-fetch", gateway(), std::nullopt, db_);
  ASSERT_TRUE(source);
  // Failing to start a gateway does not make clone itself fail; the caller gets a usable but
  // unconnected client and must check is_connected.
  auto copy = source->clone();
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_FALSE(copy->is_connected());
  EXPECT_EQ(copy->shared_process(), nullptr);

  // The transport reports no process after a failed connect: the client
  // keeps the one it was given.
  source->set_shared_process(held);
  EXPECT_FALSE(source->connect());
  EXPECT_EQ(source->shared_process(), held);
}

// --- One stdio child for concurrent callers ---

TEST_F(UniversalClient, SixteenThreadsShareOneStdioChild) {
  // The handshake is finished before any thread starts, so the workers only issue tool calls on a
  // ready connection.
  auto client = UniversalMCPClient::new_("everything", Type::STDIO{"node", {kEverything, "stdio"}}, std::nullopt,
                                         db_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(client->initialize());
  ASSERT_TRUE(client->send_notification());
  const std::uint32_t pid = client->transport_as<StdioMCPConnection>()->pid();
  // Taken once the child is running, as the baseline for the check after the threads have joined.
  const auto children = own_children().size();

  constexpr int kThreads = 16;
  constexpr int kCalls = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // share() is evaluated here in the main thread, giving each worker its own handle on the same
    // transport. The loop counter is captured by value because it changes while threads run, and
    // the lambda is mutable because call_tool needs a non-const handle.
    threads.emplace_back([&, t, handle = client->share()]() mutable {
      for (int i = 0; i < kCalls; ++i) {
        // Each text is unique, such as "3-7" for the eighth call of thread 3, so a reply delivered
        // to the wrong caller shows up as a mismatch and not just as a lost answer.
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        auto echo = handle.call_tool("echo", json{{"message", text}});
        if (!echo || echo_text(*echo) != "Echo: " + text) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(client->transport_as<StdioMCPConnection>()->pid(), pid);
  EXPECT_EQ(own_children().size(), children);
  // initialize took one id at least; every call one more, none repeated.
  EXPECT_GE(client->transport_as<StdioMCPConnection>()->request_id(), 1u + kThreads * kCalls);
  EXPECT_TRUE(client->is_connected());
}

// The limit is given on one shared handle and the later call is made through the other, so a limit
// stored on the common connection would be noticed.
TEST_F(UniversalClient, ALimitBoundsItsOwnCallOnlyAndTheChildStaysUsable) {
  auto client = UniversalMCPClient::new_("fixture", Type::STDIO{"node", {kFixture}}, std::nullopt, db_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(client->initialize());
  ASSERT_TRUE(client->send_notification());
  auto slow = client->share();
  const auto started = std::chrono::steady_clock::now();
  auto cut = slow.call_tool("sleep", json{{"ms", 5000}}, 1000ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().message().find("timed out after 1 seconds"), std::string::npos) << cut.error().message();
  // The tool would sleep for 5 s, so returning within 3 s proves the call was cut short. The lower
  // bound of 900 ms leaves 100 ms of slack below the 1000 ms limit and rules out an immediate
  // failure.
  EXPECT_LT(took, 3s);
  EXPECT_GE(took, 900ms);
  // No limit stays behind on the shared connection.
  auto next = client->call_tool("sleep", json{{"ms", 1500}});
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_TRUE(client->is_connected());
}

// --- Streamable HTTP: one session for every copy ---

TEST_F(UniversalClient, HttpCopiesShareOneSessionWithDistinctIdsAndRenewItAfterARestart) {
  // The port is chosen once and kept, because the restarted server must answer at the URL the
  // clients already hold.
  const int port = testing::free_loopback_port();
  auto server = std::make_unique<testing::EverythingHttp>(port);
  ASSERT_TRUE(server->running());
  auto pooled = UniversalMCPClient::new_("everything-http", http_type(server->url()), std::nullopt, db_);
  ASSERT_TRUE(pooled);
  ASSERT_TRUE(pooled->connect());
  ASSERT_TRUE(pooled->initialize());
  ASSERT_TRUE(pooled->send_notification());
  // This is a borrowed pointer into pooled, used until the end of the test, so pooled must be
  // neither moved from nor destroyed before then.
  const auto* transport = pooled->transport_as<HttpMCPConnection>();
  const auto session = transport->session_id();
  ASSERT_TRUE(session);
  const auto version = transport->protocol_version();
  ASSERT_TRUE(version);

  // Cloned after the handshake, the copies start out connected with the negotiated session and
  // protocol version and never call initialize themselves.
  auto a = pooled->clone();
  auto b = pooled->clone();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->is_connected());
  EXPECT_EQ(b->transport_as<HttpMCPConnection>()->protocol_version(), version);
  // Read after cloning, so that only the echo calls fall between this value and the comparison
  // below.
  const std::uint32_t ids_before = transport->request_id();
  constexpr int kCalls = 5;
  std::atomic<int> failures{0};
  auto run = [&](UniversalMCPClient& c, const char* who) {
    for (int i = 0; i < kCalls; ++i) {
      auto echo = c.call_tool("echo", json{{"message", who}});
      if (!echo || echo_text(*echo) != std::string("Echo: ") + who) ++failures;
    }
  };
  std::thread ta([&] { run(*a, "a"); });
  std::thread tb([&] { run(*b, "b"); });
  ta.join();
  tb.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(a->transport_as<HttpMCPConnection>()->session_id(), session);
  // Both copies drew from the pooled counter: ten calls, ten new ids.
  EXPECT_EQ(transport->request_id(), ids_before + 2 * kCalls);

  // The server restarts and forgets the session: the next calls, from both
  // copies at once, start one new session, which every copy then uses.
  server->stop();
  server = std::make_unique<testing::EverythingHttp>(port);
  ASSERT_TRUE(server->running());
  // Each string is written by one thread and read only after both joins, so no lock is needed. On
  // failure it holds the error message, which then appears in the comparison output.
  std::string seen_a, seen_b;
  std::thread ra([&] {
    auto r = a->call_tool("echo", json{{"message", "after restart"}});
    seen_a = r ? echo_text(*r) : r.error().message();
  });
  std::thread rb([&] {
    auto r = b->call_tool("echo", json{{"message", "b again"}});
    seen_b = r ? echo_text(*r) : r.error().message();
  });
  ra.join();
  rb.join();
  EXPECT_EQ(seen_a, "Echo: after restart");
  EXPECT_EQ(seen_b, "Echo: b again");
  const auto renewed = transport->session_id();
  ASSERT_TRUE(renewed);
  // The pooled transport made no call after the restart, so finding a new id on it shows that the
  // renewal by a copy reached the shared state.
  EXPECT_NE(renewed, session);
  EXPECT_EQ(b->transport_as<HttpMCPConnection>()->session_id(), renewed);
  auto later = b->call_tool("echo", json{{"message", "later"}});
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(b->transport_as<HttpMCPConnection>()->session_id(), renewed);
  EXPECT_TRUE(pooled->is_connected());
}

// In this mode the path /sse in the URL selects the transport, as no hint is passed. The copy must
// work while the source lives and after the source has gone.
TEST_F(UniversalClient, ALegacySseCopyIsAnsweredOnThePooledStreamAndOutlivesItsSource) {
  testing::EverythingHttp server(testing::free_loopback_port(), "sse");
  ASSERT_TRUE(server.running());
  auto pooled = UniversalMCPClient::new_("everything-sse", http_type(server.url("/sse")), std::nullopt, db_);
  ASSERT_TRUE(pooled);
  ASSERT_EQ(pooled->transport_as<HttpMCPConnection>()->transport_mode(), HttpTransportMode::Sse);
  ASSERT_TRUE(pooled->connect());
  ASSERT_TRUE(pooled->initialize());
  ASSERT_TRUE(pooled->send_notification());
  auto copy = pooled->clone();
  ASSERT_TRUE(copy);
  const std::uint32_t before = copy->transport_as<HttpMCPConnection>()->request_id();
  auto echo = copy->call_tool("echo", json{{"message", "on the stream"}});
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(echo_text(*echo), "Echo: on the stream");
  // The first value was read through the copy and this one through the source; a difference of
  // exactly one shows that both count on the same counter.
  EXPECT_EQ(pooled->transport_as<HttpMCPConnection>()->request_id(), before + 1);

  { auto dropped = std::move(*pooled); }
  // The source was destroyed in the block above, so this answer can arrive only if the copy keeps
  // the stream alive by itself.
  auto again = copy->call_tool("echo", json{{"message", "still here"}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(echo_text(*again), "Echo: still here");
}

TEST_F(UniversalClient, DiagnosticsTellTheConstructionPathOnlyUnderDebug) {
  // Captures only what construction prints. The text is fetched while the client still exists, so
  // output from its destructor is not part of it. The id is always nullopt, which forces the
  // lookup by name whenever a database is given.
  auto lines_of = [&](const std::string& name, const Type& type, std::shared_ptr<db::Database> db) {
    ::testing::internal::CaptureStderr();
    auto client = UniversalMCPClient::new_(name, type, std::nullopt, std::move(db));
    EXPECT_TRUE(client);
    return ::testing::internal::GetCapturedStderr();
  };
  // Has to run before DEBUG is set. The URL is one that does produce detection messages under
  // DEBUG, as the next case shows, so silence here is meaningful.
  EXPECT_EQ(lines_of("quiet", http_type("http://h/sse"), db_), "");

  env_.set("DEBUG", "1");
  const std::string no_db = lines_of("remote", http_type("http://h/sse"), nullptr);
  EXPECT_NE(no_db.find("🔍 [UniversalMCPClient] Creating connection for remote with type: HTTP"), std::string::npos);
  EXPECT_NE(no_db.find("⚠️  [UniversalMCPClient] No database provided, using new_with_transport (no credentials)\n"),
            std::string::npos);
  EXPECT_NE(no_db.find("🚀 [new_with_transport_and_name] ENTRY: url=http://h/sse, hint=None\n"), std::string::npos);
  EXPECT_NE(no_db.find("🔍 [Transport Detection] Detected SSE transport from URL: http://h/sse\n"),
            std::string::npos);
  EXPECT_NE(no_db.find("🔍 [HTTP Client] Creating HTTP/1.1 client for SSE transport (no timeout)\n"),
            std::string::npos);

  // Here a database is present but the name is not registered, so two warnings are expected in
  // this order: the failed lookup, then the fallback without credentials. Searching for them as
  // one string also checks that nothing is printed between them.
  const std::string unknown = lines_of("nobody", http_type("http://h/mcp", std::nullopt, "http"), db_);
  EXPECT_NE(unknown.find("⚠️  [UniversalMCPClient] Server 'nobody' not found in database, cannot load credentials\n"
                         "⚠️  [UniversalMCPClient] No server_id available, using new_with_transport (no credentials)\n"),
            std::string::npos);
  EXPECT_NE(unknown.find("🔍 [Transport Detection] Using hint: http\n"
                         "🔍 [Transport Detection] Defaulting to HTTP transport for hint: http\n"),
            std::string::npos);

  // Registered only now, so the expected text can include the id the lookup must find.
  const std::int64_t id = register_server("known", http_type("http://h/mcp"));
  const std::string known = lines_of("known", http_type("http://h/mcp"), db_);
  EXPECT_NE(known.find("✅ [UniversalMCPClient] Resolved server_id " + std::to_string(id) +
                       " for 'known' from database\n🔍 [UniversalMCPClient] Calling new_with_credentials for "
                       "server_id: " + std::to_string(id) + "\n"),
            std::string::npos);
  EXPECT_NE(known.find("🔍 [Transport Detection] Defaulting to HTTP transport for URL: http://h/mcp\n"),
            std::string::npos);
}

// Matching is by case-sensitive fragments of the message. "Method refused" passes but "method
// missing" does not, and "resource not found" passes but "Not Found" does not. A closed connection
// must stay an error, since it says nothing about the notification being unsupported.
TEST(InitializedNotification, RefusalsNamingTheMethodAreTolerated) {
  struct Case {
    const char* text;
    bool tolerated;
  };
  for (const Case& c : {Case{"MCP Error -32601: Method not found", true},
                        Case{"unknown notifications/initialized", true}, Case{"Method refused", true},
                        Case{"resource not found", true}, Case{"method missing", false},
                        Case{"Server closed connection", false}, Case{"Not Found", false}}) {
    EXPECT_EQ(initialized_notification_refusal_tolerated(c.text), c.tolerated) << c.text;
  }
}

}  // namespace
}  // namespace orv::mcp_client
