// The pool against live MCP servers: server-everything over stdio and over
// Streamable HTTP, the tests' fixture server (a tool that exits mid-call),
// and the fake docker of the gateway tests.
#include "connection_pool/pool.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/docker_gateway.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/stdio_connection.h"
#include "mcp_client/universal_client.h"
#include "process/spawn.h"
#include "support/core_db.h"
#include "support/core_project.h"
#include "support/everything_http.h"
#include "support/free_port.h"
#include "support/live_process.h"
#include "support/mcp_http_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::connection_pool {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using mcp_client::UniversalMCPClient;
namespace fs = std::filesystem;

const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
const std::string kEverything = kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Reads only the first content block; an answer without content, or whose first block has no text,
// gives an empty string, so the comparison fails instead of the access.
std::string text_of(const json& result) {
  if (!result.contains("content") || result["content"].empty()) return "";
  return result["content"][0].value("text", "");
}

// Zero for a client that is not on stdio; tests that compare pids also check for zero where it
// matters.
std::uint32_t pid_of(const UniversalMCPClient& c) {
  const auto* stdio = c.transport_as<mcp_client::StdioMCPConnection>();
  return stdio ? stdio->pid() : 0;
}

// True once our child `pid` has ended as waitpid sees it (all its threads
// gone, which can come after /proc shows the zombie), without reaping it.
bool exited_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Zeroed first because waitid with WNOHANG also succeeds when the child is still running;
    // si_pid then stays 0 and tells the two cases apart.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // An error counts as ended too, as when the child has already been reaped and there is nothing
    // left to wait for.
    if (r < 0 || info.si_pid != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class LivePool : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base set-up only returns from that function; the wrapper stops
    // this one as well, before it uses db_.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    pool_ = ConnectionPool::new_(db_);
  }
  // Drops the fixture's handle while the members of derived fixtures, such as the HTTP server,
  // still exist. A test that has already reset it loses nothing.
  void TearDown() override { pool_.reset(); }

  void add_stdio(const std::string& name, std::vector<std::string> args) {
    ASSERT_TRUE(db_->upsert_server(name, db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", std::move(args)}),
                                   std::nullopt));
  }
  std::string health(const std::string& name) {
    return orv::testing::one(*db_, "SELECT health_status FROM mcp_servers WHERE name='" + name + "'");
  }

  ConnectionPoolPtr pool_;
};

TEST_F(LivePool, TwentyEchoCallsShareOneChild) {
  add_stdio("everything", {kEverything, "stdio"});
  std::uint32_t first_pid = 0;
  for (int i = 0; i < 20; ++i) {
    auto c = pool_->get_connection("everything");
    ASSERT_TRUE(c) << c.error().chain();
    auto r = c->call_tool("echo", json{{"message", "n" + std::to_string(i)}});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(text_of(*r), "Echo: n" + std::to_string(i));
    if (i == 0) first_pid = pid_of(*c);
    EXPECT_EQ(pid_of(*c), first_pid);
    // Giving the client back each time makes the next round take it from the pool, so the equal
    // pids above show reuse across twenty separate requests.
    pool_->return_connection("everything", std::move(*c));
  }
  EXPECT_NE(first_pid, 0u);
  // Looks at the running processes rather than at the pool, so a second child that no handle
  // points to would be noticed as well.
  EXPECT_EQ(orv::testing::live_children(kEverything), (std::set<int>{static_cast<int>(first_pid)}));
  EXPECT_EQ(health("everything"), "healthy");
  ASSERT_TRUE(pool_->entry_info("everything"));

  // The pool's clean-up ends the child.
  pool_.reset();
  EXPECT_TRUE(orv::testing::gone_within(first_pid, 5s));
}

// All callers start on an empty pool, so the test covers the race to create the first connection
// as well as sharing one transport under load. Each message holds the thread and round, as in
// "t3-17", so a reply handed to the wrong caller shows up as a mismatch.
TEST_F(LivePool, SixteenCallersForThirtySecondsShareOneChild) {
  add_stdio("everything", {kEverything, "stdio"});
  std::atomic<int> failures{0};
  std::atomic<long> calls{0};
  std::mutex seen_mutex;
  std::set<std::uint32_t> pids;
  std::string first_failure;
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        auto c = pool_->get_connection("everything");
        std::string message = "t" + std::to_string(t) + "-" + std::to_string(i);
        Result<json> r = c ? c->call_tool("echo", json{{"message", message}}) : Result<json>(fail(c.error()));
        // Taken only after the call has finished; locking earlier would run the calls one by one
        // and hide faults of concurrent use.
        std::lock_guard lock(seen_mutex);
        if (!r || text_of(*r) != "Echo: " + message) {
          // Only the first failure's text is kept, since later ones are often its consequences.
          if (failures++ == 0) first_failure = r ? text_of(*r) : r.error().chain();
        } else {
          ++calls;
        }
        if (c) {
          pids.insert(pid_of(*c));
          pool_->return_connection("everything", std::move(*c));
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  // More than 16 successes means that at least one caller got through more than one round.
  EXPECT_GT(calls.load(), 16);
  EXPECT_EQ(pids.size(), 1u);
  EXPECT_EQ(orv::testing::live_children(kEverything).size(), 1u);
}

TEST_F(LivePool, AToolThatEndsItsServerFailsThatCallAndTheNextCallGetsANewChild) {
  add_stdio("fixture", {kFixture});
  auto c = pool_->get_connection("fixture");
  ASSERT_TRUE(c) << c.error().chain();
  const auto old_pid = pid_of(*c);
  auto r = c->call_tool("exit", json{{"code", 3}});
  ASSERT_FALSE(r);
  const std::string text = r.error().chain();
  EXPECT_NE(text.find("Server closed connection"), std::string::npos) << text;
  EXPECT_NE(text.find("--- MCP server stderr (tail) ---"), std::string::npos) << text;
  // The handle's child has ended, so this must not put it forward as a usable connection. The next
  // request has to notice the dead client and start another child by itself.
  pool_->return_connection("fixture", std::move(*c));

  auto next = pool_->get_connection("fixture");
  ASSERT_TRUE(next) << next.error().chain();
  EXPECT_NE(pid_of(*next), old_pid);
  auto echo = next->call_tool("echo", json{{"text", "again"}});
  ASSERT_TRUE(echo) << echo.error().chain();
  EXPECT_EQ(text_of(*echo), "Echo: again");
}

TEST_F(LivePool, ADeadOrExpiredPooledChildIsReplacedWithinTheSameRequest) {
  add_stdio("everything", {kEverything, "stdio"});
  auto c = pool_->get_connection("everything");
  ASSERT_TRUE(c) << c.error().chain();
  const auto killed = pid_of(*c);
  pool_->return_connection("everything", std::move(*c));
  ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
  // The kill takes effect asynchronously; without this wait the next request could still find the
  // child alive and reuse it.
  ASSERT_TRUE(exited_within(killed, 5s));

  auto fresh = pool_->get_connection("everything");
  ASSERT_TRUE(fresh) << fresh.error().chain();
  const auto second = pid_of(*fresh);
  EXPECT_NE(second, killed);
  ASSERT_TRUE(fresh->call_tool("echo", json{{"message", "x"}}));
  pool_->return_connection("everything", std::move(*fresh));

  // Unused for longer than 30 minutes: expired, so a new child.
  pool_->age_entry_for_test("everything", 1801s);
  auto renewed = pool_->get_connection("everything");
  ASSERT_TRUE(renewed) << renewed.error().chain();
  EXPECT_NE(pid_of(*renewed), second);
  // Noted before the client goes back, to be compared once the entry has been aged again.
  const auto third = pid_of(*renewed);
  pool_->return_connection("everything", std::move(*renewed));

  // A server kept alive never expires by age.
  orv::testing::exec(*db_, "UPDATE mcp_servers SET lifecycle_type='persistent' WHERE name='everything'");
  // Four times the idle limit of 1800 s, so only the persistent lifecycle can explain that the
  // same child is still there.
  pool_->age_entry_for_test("everything", 7200s);
  auto kept = pool_->get_connection("everything");
  ASSERT_TRUE(kept) << kept.error().chain();
  EXPECT_EQ(pid_of(*kept), third);
  // Giving the client back made a fresh entry with count 1, and the lookup just done raised it to
  // 2. A replaced connection would show 1.
  EXPECT_EQ(pool_->entry_info("everything")->usage_count, 2u);
}

TEST_F(LivePool, AFailedHandshakeIsUnhealthyAndNamesTheServer) {
  // node runs a script that does not exist: the child ends at once.
  add_stdio("broken", {(dir_.path() / "missing.js").string()});
  auto start = std::chrono::steady_clock::now();
  auto c = pool_->get_connection("broken");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with("Failed to connect to server broken: ")) << c.error().chain();
  EXPECT_EQ(health("broken"), "unhealthy");
  EXPECT_FALSE(pool_->contains("broken"));
  // Whether it was retried depends on the text; it never exceeds the waits
  // of three attempts by much.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// ---- Streamable HTTP ----

std::optional<std::string> session_of(const UniversalMCPClient& c) {
  // The session is copied into a string so that it can be compared after the client has gone.
  const auto* http = c.transport_as<mcp_client::HttpMCPConnection>();
  if (!http || !http->session_id()) return std::nullopt;
  return std::string(*http->session_id());
}

class LiveHttpPool : public LivePool {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LivePool::SetUp());
    // Checked before registration, so that a server that did not start fails the set-up and not a
    // later call.
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(db_->upsert_server(
        "remote", db::MCPConnectionType(db::MCPConnectionType::HTTP{server_.url(), std::nullopt, std::nullopt}),
        std::nullopt));
  }
  orv::testing::EverythingHttp server_;
};

TEST_F(LiveHttpPool, CopiesShareOneSessionWithDistinctRequestIds) {
  auto a = pool_->get_connection("remote");
  ASSERT_TRUE(a) << a.error().chain();
  auto b = pool_->get_connection("remote");
  ASSERT_TRUE(b) << b.error().chain();
  ASSERT_TRUE(session_of(*a));
  EXPECT_EQ(session_of(*a), session_of(*b));
  // The first request created the entry with count 1 and the second found it there.
  EXPECT_EQ(pool_->entry_info("remote")->usage_count, 2u);
  std::set<std::uint32_t> ids;
  // Alternates between the two copies. If each counted for itself from the same start, they would
  // give the same numbers, and four calls would leave only two distinct ids.
  for (auto* c : {&*a, &*b, &*a, &*b}) {
    auto r = c->call_tool("echo", json{{"message", "hi"}});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(text_of(*r), "Echo: hi");
    ids.insert(c->transport_as<mcp_client::HttpMCPConnection>()->request_id());
  }
  EXPECT_EQ(ids.size(), 4u) << "request ids of one session never repeat";
  EXPECT_EQ(health("remote"), "healthy");
}

TEST_F(LiveHttpPool, AfterARestartOfTheServerTheNextCallSucceedsOnANewSession) {
  auto a = pool_->get_connection("remote");
  ASSERT_TRUE(a) << a.error().chain();
  ASSERT_TRUE(a->call_tool("echo", json{{"message", "before"}}));
  // Taken before the restart, because the comparison at the end needs the session of the server
  // that is gone.
  const auto old_session = session_of(*a);
  server_.stop();
  server_.start();
  ASSERT_TRUE(server_.running());
  // The pool still holds the entry made before the restart. The test asks only that this request
  // and its call succeed on another session, not where the recovery happens.
  auto c = pool_->get_connection("remote");
  ASSERT_TRUE(c) << c.error().chain();
  auto r = c->call_tool("echo", json{{"message", "after restart"}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(text_of(*r), "Echo: after restart");
  EXPECT_NE(session_of(*c), old_session);
}

TEST_F(LivePool, RemoteRefusalsAreRetriedOnlyWhenTheyLookTransient) {
  // Answers every request with 401, so no handshake can succeed.
  orv::testing::McpHttpStandin locked([](const orv::testing::StandinRequest&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer realm=\"test\"");
  });
  orv::testing::McpHttpStandin busy([](const orv::testing::StandinRequest&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  for (auto [name, url] : {std::pair<std::string, std::string>{"locked", locked.url()}, {"busy", busy.url()}})
    ASSERT_TRUE(db_->upsert_server(
        name, db::MCPConnectionType(db::MCPConnectionType::HTTP{url, std::nullopt, std::nullopt}), std::nullopt));

  // No OAuth provider here: the hand-over answers no, the demand is the
  // answer, and it is not worth a second attempt.
  auto start = std::chrono::steady_clock::now();
  auto auth = pool_->get_connection("locked");
  ASSERT_FALSE(auth);
  EXPECT_TRUE(auth.error().message().starts_with("Failed to connect to server locked: ")) << auth.error().chain();
  EXPECT_NE(auth.error().message().find("Authentication required"), std::string::npos) << auth.error().chain();
  // The two waits of a full run of attempts add up to 1500 ms, so finishing below 1400 ms rules
  // out three attempts.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_EQ(health("locked"), "unhealthy");

  // A 503 is: three attempts, with waits of 500 ms and 1 s.
  start = std::chrono::steady_clock::now();
  auto down = pool_->get_connection("busy");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message().starts_with("Failed to connect to server busy: ")) << down.error().chain();
  // The lower bound is the sum of the two waits, 500 ms and 1000 ms; a run that gave up earlier
  // would fall short of it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(health("busy"), "unhealthy");
  // Neither refused server may leave an entry behind, since a client is pooled only after its
  // handshake.
  EXPECT_EQ(pool_->size(), 0u);
}

// ---- the Docker gateway ----

TEST_F(LivePool, DockerFetchGoesThroughOneGatewayProcess) {
  testing::TempDir scratch;
  const std::string path = kInterop + "/fake_docker:" + std::getenv("PATH");
  env_.set("PATH", path.c_str());
  env_.set("FAKE_DOCKER_ARGS", (scratch.path() / "args").c_str());
  env_.set("FAKE_DOCKER_SERVERS", nullptr);

  auto a = pool_->get_connection("docker-fetch");
  ASSERT_TRUE(a) << a.error().chain();
  auto b = pool_->get_connection("docker-fetch");
  ASSERT_TRUE(b) << b.error().chain();
  // The gateway client is built without an id, as the name needs no row among the registered
  // servers.
  EXPECT_FALSE(a->server_id());
  ASSERT_TRUE(a->shared_process());
  // Both clients must point to the same process; two equal but separate gateways would fail here.
  EXPECT_EQ(a->shared_process(), b->shared_process());
  const auto& type = std::get<db::MCPConnectionType::DockerGateway>(a->connection_type().value);
  EXPECT_EQ(type.servers, std::vector<std::string>{"fetch"});
  auto r = b->call_tool("echo", json{{"message", "gw"}});
  ASSERT_TRUE(r) << r.error().chain();
  // The gateway hands back the whole answer message.
  EXPECT_EQ((*r)["result"]["content"][0]["text"], "Echo: gw") << r->dump();
  // Using the gateway must not register the server as a side effect.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM mcp_servers WHERE name LIKE 'docker%'"), "0");
}

}  // namespace
}  // namespace orv::connection_pool
