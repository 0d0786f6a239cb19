// The tool router against live fixture servers, and its score and reasons
// under a clock the tests move by hand.
#include "tool_router/tool_router.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/core_project.h"

namespace orv::tool_router {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// A clock that stands still until the test moves it.
struct ManualClock {
  // The instant is shared, so advance() also moves the clock already handed to a router. It is
  // also why advance() can be const: the pointer stays, only what it points to changes.
  std::shared_ptr<Instant> now = std::make_shared<Instant>(std::chrono::steady_clock::now());
  Clock clock() const {
    // The lambda holds its own copy of the pointer and reads the instant at each call, not when it
    // is made.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

// Tests register fixture servers, then build a router over the shared database and pool with the
// manual clock. Cache ages and scores therefore depend only on clock_.advance(), while the servers
// themselves are real processes.
class RouterTest : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    auto servers = db_->list_servers();
    ASSERT_TRUE(servers);
    // Servers the base project already has would be discovered too and would upset the counts, so
    // each test starts with none.
    for (const auto& s : *servers) ASSERT_TRUE(db_->remove_server(s.name)) << s.name;
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  void TearDown() override { pool_.reset(); }

  // Flags passed in replace the default and do not add to it, so a test with flags of its own must
  // repeat "--routing-tools" to keep the routing tools.
  void add_fixture(const std::string& name, std::vector<std::string> flags = {"--routing-tools"}) {
    std::vector<std::string> args{kFixture};
    args.insert(args.end(), flags.begin(), flags.end());
    ASSERT_TRUE(db_->upsert_server(name, db::MCPConnectionType::STDIO{"node", std::move(args)},
                                   std::nullopt));
  }
  ToolRouter router() { return ToolRouter(*db_, *pool_, clock_.clock()); }

  ManualClock clock_;
  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(RouterTest, TwoServersOfferingOneToolAreBothFoundAndTheLaterChosen) {
  // beta is registered before alpha, so the alpha, beta order checked below cannot come from the
  // order of registration.
  add_fixture("beta");
  add_fixture("alpha");
  auto r = router();
  ASSERT_TRUE(r.tool_cache().empty());

  // The first lookup refreshes the empty cache.
  auto providers = r.find_servers_for_tool("read_file");
  ASSERT_TRUE(providers) << providers.error().chain();
  ASSERT_EQ(providers->size(), 2u);
  // Taken in server-name order, whatever order the discoveries finished in.
  EXPECT_EQ((*providers)[0].server_name, "alpha");
  EXPECT_EQ((*providers)[1].server_name, "beta");
  EXPECT_EQ((*providers)[0].description, "Reads a file");
  EXPECT_EQ((*providers)[0].input_schema["required"], json::array({"path"}));
  EXPECT_EQ((*providers)[0].health, ProviderHealth::Healthy);

  // The clock has not moved since the refresh, so both score 50 + 100 - 0 + 10 = 160 and the later
  // entry, beta, wins the tie.
  auto decision = r.find_best_server("read_file");
  ASSERT_TRUE(decision) << decision.error().chain();
  EXPECT_EQ(decision->server_name, "beta");
  EXPECT_EQ(decision->reason, "healthy, recently used server");
  EXPECT_EQ(decision->alternatives, std::vector<std::string>{"alpha"});

  // Names are compared exactly.
  auto other_case = r.find_servers_for_tool("Read_File");
  ASSERT_TRUE(other_case);
  EXPECT_TRUE(other_case->empty());
  // The same unknown name is an error here but an empty list from find_servers_for_tool(), since a
  // decision has to name a server.
  auto missing = r.find_best_server("Read_File");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Tool 'Read_File' not found on any connected server");

  // What the servers listed is stored as their catalogue.
  auto stored = db_->list_enabled_server_tools("alpha");
  ASSERT_TRUE(stored) << stored.error().chain();
  // total_tools counts distinct names over both servers. It equals alpha's own count because both
  // run the same fixture with the same flags.
  EXPECT_EQ(stored->size(), r.routing_stats().total_tools);

  const auto stats = r.routing_stats();
  EXPECT_EQ(stats.active_servers, 2u);
  // For the same reason every name has two providers.
  EXPECT_EQ(stats.multi_provider_tools, stats.total_tools);
}

TEST_F(RouterTest, OneProviderIsTheOnlyAvailableServer) {
  add_fixture("solo");
  auto r = router();
  // No explicit refresh is needed: the cache is empty, so the lookup fills it first.
  auto decision = r.find_best_server("send_email");
  ASSERT_TRUE(decision) << decision.error().chain();
  EXPECT_EQ(decision->server_name, "solo");
  EXPECT_EQ(decision->reason, "only available server");
  EXPECT_TRUE(decision->alternatives.empty());
}

TEST_F(RouterTest, AServerThatCannotStartIsLeftOutOfTheRefresh) {
  add_fixture("good");
  // The registration itself succeeds; the failure comes only when node is started with a script
  // that does not exist.
  ASSERT_TRUE(db_->upsert_server(
      "broken", db::MCPConnectionType::STDIO{"node", {"/nonexistent/server.mjs"}}, std::nullopt));
  auto r = router();
  // One unreachable server does not fail the refresh, and as the active count is taken from cache
  // entries, "broken" does not appear in it.
  ASSERT_TRUE(r.refresh_tool_cache());
  EXPECT_EQ(r.routing_stats().active_servers, 1u);
  auto providers = r.find_servers_for_tool("read_file");
  ASSERT_TRUE(providers);
  ASSERT_EQ(providers->size(), 1u);
  EXPECT_EQ((*providers)[0].server_name, "good");
}

TEST_F(RouterTest, AServerThatNeverListsItsToolsIsLeftOutWithinTheListingLimit) {
  add_fixture("good");
  add_fixture("silent", {"--routing-tools", "--silent-list", "tools"});
  auto r = router();
  // Real time is measured here, since the manual clock stands still and would show no time passing
  // however long the listing took.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.refresh_tool_cache());
  // The listing is bounded by the transport's 30 seconds per answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
  EXPECT_EQ(r.routing_stats().active_servers, 1u);
  EXPECT_EQ(r.tool_cache().at("read_file").front().server_name, "good");
}

TEST_F(RouterTest, CacheStaysFreshForThreeHundredSecondsAndIsRefreshedAtThreeHundredAndOne) {
  add_fixture("alpha");
  add_fixture("beta");
  auto r = router();
  ASSERT_TRUE(r.refresh_tool_cache());
  // A refresh from now on would drop beta's entries.
  ASSERT_TRUE(db_->set_server_active("beta", false));

  // Exactly 300 s is not more than the limit, so the cache still answers.
  clock_.advance(300s);
  EXPECT_FALSE(r.is_stale());
  auto at_300 = r.find_servers_for_tool("read_file");
  ASSERT_TRUE(at_300);
  // beta is already inactive in the database, so finding it here proves that the answer came from
  // the cache.
  EXPECT_EQ(at_300->size(), 2u) << "not refreshed at 300 seconds";
  // Read after the lookup on purpose: a refresh would have set the age back to zero.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(r.routing_stats().cache_age), 300s);

  // This brings the age to 301 s, the first whole second past the limit, and the next lookup
  // rebuilds the cache without beta.
  clock_.advance(1s);
  EXPECT_TRUE(r.is_stale());
  auto at_301 = r.find_servers_for_tool("read_file");
  ASSERT_TRUE(at_301);
  ASSERT_EQ(at_301->size(), 1u) << "refreshed at 301 seconds";
  EXPECT_EQ((*at_301)[0].server_name, "alpha");
  // The refresh took real time but the manual clock did not move, so the age is exactly zero.
  EXPECT_EQ(r.routing_stats().cache_age, 0s);
}

TEST_F(RouterTest, AnEmptyCacheIsStaleAndDiscoverAllRefreshesAlways) {
  auto r = router();
  // No time has passed since the router was built; the empty cache alone makes it stale.
  EXPECT_TRUE(r.is_stale());
  auto empty = r.discover_all_tools();
  // Having no servers is not a failure: the refresh succeeds and leaves an empty cache.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto stats = r.routing_stats();
  EXPECT_EQ(stats.total_tools, 0u);
  EXPECT_EQ(stats.active_servers, 0u);
  EXPECT_EQ(stats.multi_provider_tools, 0u);

  add_fixture("alpha");
  auto filled = r.discover_all_tools();
  ASSERT_TRUE(filled);
  EXPECT_TRUE(filled->contains("read_file"));
}

// Builds an entry without a server or a refresh. Description and schema stay unset because neither
// the score nor the reason reads them.
ToolProvider provider(std::string server, Instant last_used,
                      ProviderHealth health = ProviderHealth::Healthy,
                      std::string tool = "read_file") {
  ToolProvider p;
  p.server_name = std::move(server);
  p.tool_name = std::move(tool);
  p.last_used = last_used;
  p.health = health;
  return p;
}

TEST_F(RouterTest, ScoreAndReasonFollowHealthAgeAndName) {
  // No server is registered, and none is needed: score() and selection_reason() judge the entry
  // they are given and do not refresh.
  auto r = router();
  const Instant now = r.now();
  struct Case {
    std::string name;
    ToolProvider entry;
    std::string asked;
    std::int64_t score;
    std::string reason;  // among two providers
  };
  // The cases sit on the edges of both rules. At 49 s the score is 160 - 49 = 111, and from 50 s
  // the deduction stays at 50, giving 110. Between 59 and 60 s the score holds but "recently used"
  // disappears. Lacking health costs 100, which leaves 60 when just used and 10 when old.
  const std::vector<Case> cases = {
      {"used now", provider("a", now), "read_file", 160, "healthy, recently used server"},
      {"in the future", provider("a", now + 30s), "read_file", 160,
       "healthy, recently used server"},
      {"49 s", provider("a", now - 49s), "read_file", 111, "healthy, recently used server"},
      {"50 s", provider("a", now - 50s), "read_file", 110, "healthy, recently used server"},
      {"51 s", provider("a", now - 51s), "read_file", 110, "healthy, recently used server"},
      {"59 s", provider("a", now - 59s), "read_file", 110, "healthy, recently used server"},
      {"60 s", provider("a", now - 60s), "read_file", 110, "healthy server"},
      {"other name", provider("a", now), "Read_File", 150, "healthy, recently used server"},
      {"unhealthy", provider("a", now, ProviderHealth::Unhealthy), "read_file", 60,
       "recently used server"},
      {"unknown, old", provider("a", now - 600s, ProviderHealth::Unknown), "read_file", 10,
       "best available option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.score(c.entry, c.asked), c.score);
    EXPECT_EQ(r.selection_reason(c.entry, 2), c.reason);
    // With a single provider the count decides alone, whatever the health or age of the case.
    EXPECT_EQ(r.selection_reason(c.entry, 1), "only available server");
  }
}

TEST_F(RouterTest, SelectBestTakesTheLastAmongEqualsAndRefusesAnEmptyList) {
  auto r = router();
  const Instant now = r.now();
  // a and b score 160 and c, 10 s older, 150. b wins as the later of the two equals, so simply
  // taking the last entry would fail here.
  auto chosen = r.select_best({provider("a", now), provider("b", now), provider("c", now - 10s)},
                              "read_file");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->server_name, "b");
  // Health outweighs age: a was used just now but scores 50 + 10 = 60, while b scores 50 + 100 -
  // 40 + 10 = 120.
  auto healthy_wins =
      r.select_best({provider("a", now, ProviderHealth::Unknown), provider("b", now - 40s)},
                    "read_file");
  ASSERT_TRUE(healthy_wins);
  EXPECT_EQ(healthy_wins->server_name, "b");

  auto none = r.select_best({}, "read_file");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No candidates for tool: read_file");
}

TEST_F(RouterTest, RecordUseMarksOnlyThatServersEntry) {
  add_fixture("alpha");
  add_fixture("beta");
  auto r = router();
  ASSERT_TRUE(r.refresh_tool_cache());
  // 45 s ages both entries but stays below the 300 s limit. A refresh would give both the current
  // time and hide the effect of record_use().
  clock_.advance(45s);
  r.record_use("read_file", "alpha");
  // Neither the unknown server nor the unknown tool adds an entry or changes an existing one, as
  // the two times checked below confirm.
  r.record_use("read_file", "nosuch");
  r.record_use("nosuch", "alpha");
  // Index 0 is alpha and 1 is beta, by server name. The reference holds for the checks below
  // because no refresh comes between.
  const auto& entries = r.tool_cache().at("read_file");
  EXPECT_EQ(entries[0].last_used, r.now());
  EXPECT_EQ(r.now() - entries[1].last_used, 45s);
  // The entry used just now outscores the later one that has aged.
  auto decision = r.find_best_server("read_file");
  ASSERT_TRUE(decision);
  // alpha is back at 160 while beta has fallen to 50 + 100 - 45 + 10 = 115. Without the recorded
  // use they would tie and beta would be chosen.
  EXPECT_EQ(decision->server_name, "alpha");
  EXPECT_EQ(decision->alternatives, std::vector<std::string>{"beta"});
}

}  // namespace
}  // namespace orv::tool_router
