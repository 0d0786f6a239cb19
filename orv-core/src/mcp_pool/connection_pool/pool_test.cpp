// The pool's bookkeeping (insertion, least-recently-used eviction, removal,
// the process-wide pool and its evict, the health write) and the
// handshake's decisions (retry classes, keep-alive rule), over a real
// orv-core.db. Connections to live servers: pool_live_test.cpp.
#include "connection_pool/pool.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection_pool/handshake.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/transport.h"
#include "mcp_client/universal_client.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::connection_pool {
namespace {

using namespace std::chrono_literals;
using mcp_client::RemoteServerError;
using mcp_client::UniversalMCPClient;

// A client that is never connected: enough for the map's bookkeeping.
UniversalMCPClient idle_client(const std::string& name) {
  // The launch command is only stored: the tests that use this client check entries by name and
  // never start it.
  auto c = UniversalMCPClient::new_(name, db::MCPConnectionType(db::MCPConnectionType::STDIO{"true", {}}),
                                    std::nullopt, nullptr);
  // EXPECT and not ASSERT, because ASSERT leaves with a bare return and this function has to
  // return a client.
  EXPECT_TRUE(c) << c.error().chain();
  return std::move(*c);
}

// Each test gets its own fixture, and so a fresh component pool over its database. That pool is
// separate from the process-wide one, which stays alive between tests in the same process.
class PoolBooks : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp would only return from that function. The wrapper
    // stops this one too, before db_ is handed to a pool.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Tests start without DEBUG whatever the calling shell has set; the one test that wants
    // narration turns it on itself.
    env_.set("DEBUG", nullptr);
    pool_ = ConnectionPool::new_(db_);
  }
  // Fills the pool with s0..s{n-1}, s0 the least recently used.
  void fill(int n) {
    // Ages are set in a second loop, once the entries exist. With n = 50, s0 is put 1000 s back
    // and s49 951 s, so the order of use is strict and does not depend on clock resolution. An
    // entry added afterwards is younger than all of them.
    for (int i = 0; i < n; ++i) pool_->add_to_pool("s" + std::to_string(i), idle_client("s"));
    for (int i = 0; i < n; ++i) pool_->age_entry_for_test("s" + std::to_string(i), std::chrono::seconds(1000 - i));
  }
  // Declared before pool_ and therefore destroyed after it, so the fixture lets go of its pool
  // while the guard is still alive.
  orv::testing::EnvGuard env_;
  ConnectionPoolPtr pool_;
};

TEST_F(PoolBooks, SettingsAreFixedAtConstruction) {
  EXPECT_EQ(pool_->max_connections(), 50u);
  EXPECT_EQ(pool_->idle_timeout(), 1800s);
  EXPECT_EQ(pool_->connection_timeout(), 10s);
  EXPECT_EQ(pool_->size(), 0u);
  // The second argument is the limit an ordinary name keeps. A browser name is matched as a
  // lower-case substring: "my-playwright" matches in its middle and gets 60 s, while "Playwright"
  // does not match and stays at 10 s.
  EXPECT_EQ(handshake_timeout_for("my-playwright", 10s), 60s);
  EXPECT_EQ(handshake_timeout_for("chrome-devtools", 10s), 60s);
  EXPECT_EQ(handshake_timeout_for("puppeteer-x", 10s), 60s);
  EXPECT_EQ(handshake_timeout_for("Playwright", 10s), 10s);
  EXPECT_EQ(handshake_timeout_for("github", 10s), 10s);
}

TEST_F(PoolBooks, TheFiftyFirstServerEvictsOnlyTheLeastRecentlyUsed) {
  fill(50);
  ASSERT_EQ(pool_->size(), 50u);
  // The pool is at its limit of 50, so one entry must go before "new" comes in: 50 - 1 + 1 = 50.
  // s0, aged 1000 s, goes; s1, at 999 s, stays.
  pool_->add_to_pool("new", idle_client("new"));
  EXPECT_EQ(pool_->size(), 50u);
  EXPECT_FALSE(pool_->contains("s0"));
  EXPECT_TRUE(pool_->contains("s1"));
  EXPECT_TRUE(pool_->contains("s49"));
  EXPECT_TRUE(pool_->contains("new"));
}

TEST_F(PoolBooks, ReplacingInAFullPoolEvictsAnUnrelatedEntryFirst) {
  fill(50);
  pool_->add_to_pool("s7", idle_client("s7"));
  // Room is made before the pool considers that s7 is already present. s0 leaves, 50 to 49, and
  // then s7 is replaced in place, which adds nothing.
  EXPECT_EQ(pool_->size(), 49u);
  EXPECT_FALSE(pool_->contains("s0"));
  ASSERT_TRUE(pool_->entry_info("s7"));
  // Replacing does not build on the old entry's count: it reads 1, not 2.
  EXPECT_EQ(pool_->entry_info("s7")->usage_count, 1u);

  // When the replaced entry is itself the oldest, nothing else goes.
  fill(50);
  // The second fill began with 49 entries and ended with 50 again, freshly aged, with s0 the
  // oldest. Making room now removes s0 itself and the insertion puts it back, so the size stays
  // 50.
  pool_->add_to_pool("s0", idle_client("s0"));
  EXPECT_EQ(pool_->size(), 50u);
}

TEST_F(PoolBooks, NamesAreKeptExactlyAndUnknownNamesChangeNothing) {
  pool_->add_to_pool("GitHub", idle_client("GitHub"));
  // Names differing only in case are different keys, so removing "github" must leave "GitHub" in
  // place.
  EXPECT_FALSE(pool_->contains("github"));
  pool_->remove_connection("github");
  pool_->remove_connection("nobody");
  EXPECT_EQ(pool_->size(), 1u);
  pool_->remove_connection("GitHub");
  EXPECT_EQ(pool_->size(), 0u);
}

TEST(PoolGlobal, EvictWithoutAProcessWidePoolAnswersFalse) {
  // The threadsafe style runs the binary again for the death test instead of only forking, so a
  // process-wide pool built by another test cannot be seen in the child. The child exits with 0
  // only if no pool existed and evict answered false; _Exit skips static destructors and exit
  // handlers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: nothing in it has built the process-wide pool.
  EXPECT_EXIT(
      {
        bool before = ConnectionPool::global_if_built() != nullptr;
        bool evicted = ConnectionPool::evict("github");
        std::_Exit(before || evicted ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PoolBooks, TheProcessWidePoolIsBuiltOnceAndEvictActsOnIt) {
  // Sized up front, so the slots do not move while the threads hold references to them. Each
  // thread writes only its own slot, and the joins make the writes visible to the comparison
  // below.
  std::vector<ConnectionPoolPtr> seen(8);
  std::vector<std::thread> racers;
  for (auto& slot : seen) racers.emplace_back([&slot, this] { slot = ConnectionPool::global(db_); });
  for (auto& t : racers) t.join();
  for (const auto& p : seen) EXPECT_EQ(p, seen[0]);
  auto other = orv::testing::open_core(dir_.path() / "other.db");
  // Once the pool is built, the database argument no longer matters: a second database still
  // yields the first pool.
  EXPECT_EQ(ConnectionPool::global(other), seen[0]);
  EXPECT_EQ(ConnectionPool::global_if_built(), seen[0]);

  seen[0]->add_to_pool("evictee", idle_client("evictee"));
  // The answer tells whether an entry was removed, so the same name gives true and then false.
  EXPECT_TRUE(ConnectionPool::evict("evictee"));
  EXPECT_FALSE(seen[0]->contains("evictee"));
  EXPECT_FALSE(ConnectionPool::evict("evictee"));
  EXPECT_FALSE(ConnectionPool::evict("never-there"));
  // A component pool is not the process-wide one.
  pool_->add_to_pool("mine", idle_client("mine"));
  EXPECT_FALSE(ConnectionPool::evict("mine"));
  EXPECT_TRUE(pool_->contains("mine"));
}

TEST_F(PoolBooks, HealthWritesGoToTheServersRow) {
  // The row has to exist first, because a health write changes a registered server and does not
  // create one.
  ASSERT_TRUE(db_->upsert_server("alpha", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {}}),
                                 std::nullopt));
  pool_->update_server_health("alpha", true);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT health_status FROM mcp_servers WHERE name='alpha'"), "healthy");
  EXPECT_NE(orv::testing::one(*db_, "SELECT last_health_check FROM mcp_servers WHERE name='alpha'"), "NULL");
  pool_->update_server_health("alpha", false);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT health_status FROM mcp_servers WHERE name='alpha'"), "unhealthy");
  // An unknown name must neither fail the call nor insert a row, so the count is compared before
  // and after.
  const std::string rows = orv::testing::one(*db_, "SELECT count(*) FROM mcp_servers");
  pool_->update_server_health("nobody", true);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM mcp_servers"), rows);
}

TEST_F(PoolBooks, WithoutDebugThePoolWritesNothingToStandardError) {
  ::testing::internal::CaptureStderr();
  // The captured stretch covers filling, an eviction by the 51st name, a removal, a health write
  // for an unknown server and a failed lookup.
  fill(50);
  pool_->add_to_pool("x", idle_client("x"));
  pool_->remove_connection("x");
  pool_->update_server_health("nobody", true);
  auto missing = pool_->get_connection("nobody");
  // Released while the capture is still running, so that anything teardown prints is caught as
  // well.
  pool_.reset();
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(missing);
  EXPECT_EQ(written, "");
}

TEST_F(PoolBooks, WithDebugTheBookkeepingIsNarrated) {
  // Set after SetUp has built the pool: narration follows the variable's value when the work
  // happens, not when the pool was constructed.
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  pool_->add_to_pool("x", idle_client("x"));
  pool_->return_connection("x", idle_client("x"));
  pool_.reset();
  std::string written = ::testing::internal::GetCapturedStderr();
  // Each message is searched for rather than comparing the whole output, so further debug lines
  // may appear between them. The text itself, including the total and the newline, has to match
  // exactly.
  EXPECT_NE(written.find("🔍 [Connection Pool] Added connection 'x' to pool, total connections: 1\n"),
            std::string::npos);
  EXPECT_NE(written.find("🔄 [Connection Pool] Returning STDIO connection 'x' to pool\n"), std::string::npos);
  EXPECT_NE(written.find("🧹 Cleaning up connection pool...\n"), std::string::npos);
}

TEST_F(PoolBooks, RequestsThatNeedNoConnectionFailWithoutRetrying) {
  ASSERT_TRUE(db_->upsert_server("off", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {}}),
                                 std::nullopt));
  // Disabling keeps the row, which is why this case expects a different message from a name that
  // has no row.
  ASSERT_TRUE(db_->set_server_active("off", false));
  // A legacy row (its stored connection unreadable): a launch command with
  // arguments that are not JSON.
  orv::testing::exec(*db_, "INSERT INTO mcp_servers (name, command, args, connection_type) "
                           "VALUES ('legacy', 'node', 'not json', x'01')");
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"off", "Server 'off' is disabled"},
      {"nobody", "Server not found: nobody"},
  };
  // The column may be NULL, so it is mapped to a fixed word and can be compared as text before and
  // after the requests.
  const std::string health_before =
      orv::testing::one(*db_, "SELECT ifnull(health_status, 'none') FROM mcp_servers WHERE name='off'");
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto got = pool_->get_connection(c.name);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.message);
    // The first wait between attempts is 500 ms, so even one retry would exceed this bound.
    EXPECT_LT(took, 400ms) << c.name << ": no wait between attempts";
  }
  auto legacy = pool_->get_connection("legacy");
  ASSERT_FALSE(legacy);
  // Only a fragment is required here, since the rest of the message depends on the parser.
  EXPECT_NE(legacy.error().message().find("parse"), std::string::npos) << legacy.error().chain();
  // No handshake ran, so no health was written.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT ifnull(health_status, 'none') FROM mcp_servers WHERE name='off'"),
            health_before);
}

TEST_F(PoolBooks, AHandshakeThatNeverEndsIsTriedThreeTimesUnderItsTenSecondLimit) {
  // node with no script reads one from its input and never answers.
  ASSERT_TRUE(db_->upsert_server("mute", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {}}),
                                 std::nullopt));
  auto start = std::chrono::steady_clock::now();
  auto got = pool_->get_connection("mute");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Connection to server mute timed out after 10 seconds");
  // Three limits and the waits of 500 ms and 1 s between them.
  EXPECT_GE(took, 31500ms);
  // A fourth attempt would take at least 31.5 + 10 = 41.5 s, so the ceiling also catches one retry
  // too many.
  EXPECT_LT(took, 40s);
  // In contrast to the requests refused above, a handshake did run here, so its failure is written
  // to the row and no entry is left in the pool.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT health_status FROM mcp_servers WHERE name='mute'"), "unhealthy");
  EXPECT_FALSE(pool_->contains("mute"));
}

// ---- the handshake's decisions ----

TEST(RetryClasses, TextFirstThenTheRemoteKind) {
  // Message text wins over the typed kind. A 404 saying "missing" is final, but a 404 saying
  // "upstream timeout" is retried; likewise "upstream timeout 401" is retried while "401
  // Unauthorized" is not. Without a telling text the kind decides: 5xx, timeouts and network
  // errors are retried.
  struct Case {
    Error error;
    bool retryable;
  } cases[] = {
      {Error("Connection refused"), true},
      {Error("DNS lookup failed"), true},
      {Error("HTTP 502 Bad Gateway"), true},
      {Error("upstream timeout 401"), true},
      {Error("Network is unreachable"), true},
      {Error("401 Unauthorized"), false},
      {Error("403 Forbidden"), false},
      {Error("authentication failed"), false},
      {Error("Server 'x' is disabled"), false},
      {Error("Server not found: x"), false},
      {RemoteServerError{RemoteServerError::ServerError{500, "boom"}}.to_error(), true},
      {RemoteServerError{RemoteServerError::ServerError{505, "boom"}}.to_error(), true},
      {RemoteServerError{RemoteServerError::ServerError{404, "missing"}}.to_error(), false},
      {RemoteServerError{RemoteServerError::ServerError{404, "upstream timeout"}}.to_error(), true},
      {RemoteServerError{RemoteServerError::Timeout{"slow"}}.to_error(), true},
      {RemoteServerError{RemoteServerError::NetworkError{"reset"}}.to_error(), true},
      {RemoteServerError{RemoteServerError::InvalidResponse{"garbled"}}.to_error(), false},
      {RemoteServerError{RemoteServerError::AuthenticationRequired{"x", std::nullopt, std::nullopt}}.to_error(),
       false},
      {RemoteServerError{RemoteServerError::SessionExpired{"x"}}.to_error(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConnectionPool::is_retryable_error(c.error), c.retryable) << c.error.chain();

  // The overload taking the typed error directly is tested at the edges of the server-error range:
  // 599 is still inside, 499 just below it.
  EXPECT_TRUE(ConnectionPool::is_retryable_error(RemoteServerError{RemoteServerError::ServerError{599, "x"}}));
  EXPECT_FALSE(ConnectionPool::is_retryable_error(RemoteServerError{RemoteServerError::ServerError{499, "x"}}));
  EXPECT_TRUE(ConnectionPool::is_retryable_error(RemoteServerError{RemoteServerError::Timeout{"x"}}));
  EXPECT_FALSE(
      ConnectionPool::is_retryable_error(RemoteServerError{RemoteServerError::AuthenticationFailed{"bad token"}}));
}

TEST_F(PoolBooks, AFailedConnectIsTheHandshakesOwnFailure) {
  // Not a remote server's typed failure: OAuth is asked, answers no, and
  // the connect failure comes back unchanged.
  const std::string missing = (dir_.path() / "no-such-program").string();
  // This client supplies the reference error. A second one goes through the handshake, so that it
  // starts from a client that has not yet tried to connect.
  auto direct = UniversalMCPClient::new_("ghost", db::MCPConnectionType(db::MCPConnectionType::STDIO{missing, {}}),
                                         std::nullopt, nullptr);
  ASSERT_TRUE(direct);
  // Held by value, because the result it comes from ends with this statement.
  const Error connect_error = direct->connect().error();
  auto client = UniversalMCPClient::new_("ghost", db::MCPConnectionType(db::MCPConnectionType::STDIO{missing, {}}),
                                         std::nullopt, nullptr);
  ASSERT_TRUE(client);
  auto shaken = ConnectionPool::connect_and_initialize(*client);
  ASSERT_FALSE(shaken);
  EXPECT_EQ(shaken.error().message(), connect_error.message());
  EXPECT_FALSE(client->is_connected());
}

TEST_F(PoolBooks, KeepAliveByLifecycleForRegisteredServersElseByName) {
  auto stdio = db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {}});
  auto http = db::MCPConnectionType(db::MCPConnectionType::HTTP{"http://127.0.0.1:1/mcp", std::nullopt, std::nullopt});
  for (const char* name : {"keeper", "daemonish", "memory-box", "plain"})
    ASSERT_TRUE(db_->upsert_server(name, stdio, std::nullopt));
  ASSERT_TRUE(db_->upsert_server("remote-playwright", http, std::nullopt));
  ASSERT_TRUE(db_->upsert_server("local-playwright", stdio, std::nullopt));
  // Lifecycles are written straight into the table. The pattern covers both remote-playwright and
  // local-playwright; memory-box and plain keep what registration gave them.
  orv::testing::exec(*db_, "UPDATE mcp_servers SET lifecycle_type='persistent' WHERE name='keeper';"
                           "UPDATE mcp_servers SET lifecycle_type='daemon_stdio' WHERE name='daemonish';"
                           "UPDATE mcp_servers SET lifecycle_type='ephemeral' WHERE name LIKE '%playwright'");
  // The pair to compare is memory-box and my-memory. The first is registered, so its lifecycle
  // answers false despite the name; the second has no row, so the name rule answers true. That
  // rule is case-sensitive: "Memory" is not kept.
  struct Case {
    const char* name;
    bool keep;
  } cases[] = {
      {"keeper", true},          {"daemonish", true},      {"memory-box", false},  // the lifecycle decides
      {"plain", false},          {"remote-playwright", false},                       // registered: ephemeral
      {"my-memory", true},       {"asana", true},          {"team-figma", true},
      {"chrome-devtools", false}, {"github", false},       {"Memory", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectionPool::should_keep_alive(*pool_, c.name), c.keep) << c.name;

  // A browser name that is not registered under that exact name but has a
  // stored HTTP configuration: the name rule reads it.
  orv::testing::exec(*db_, "ALTER TABLE mcp_servers RENAME COLUMN lifecycle_type TO lifecycle_gone");
  // With the lifecycle column renamed it can no longer be read, while the rows and their
  // connections remain, so the name rule takes over. remote-playwright turns true because its
  // stored connection is HTTP, local-playwright stays false because it is STDIO, and memory-box
  // turns true by name alone.
  EXPECT_TRUE(ConnectionPool::should_keep_alive(*pool_, "remote-playwright"));
  EXPECT_FALSE(ConnectionPool::should_keep_alive(*pool_, "local-playwright"));
  EXPECT_TRUE(ConnectionPool::should_keep_alive(*pool_, "memory-box"));
}

}  // namespace
}  // namespace orv::connection_pool
