// The idle probe against a loopback MCP stand-in with a programmable status,
// and the pass over the candidates of a real core file.
#include "connection_health/probe.h"

#include <httplib.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "support/free_port.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::connection_health {
namespace {

using namespace std::chrono_literals;

// Answers every POST to /mcp with the status it is told; records the
// headers and body of each.
class McpStandin {
 public:
  // The port is bound before the thread starts, so url() is valid as soon as the constructor
  // returns. The wait for is_running makes sure that the first request, or an early stop(), meets
  // a server that is already listening.
  McpStandin() {
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's own threads while the test thread calls answer() and
      // seen(), so status_ and seen_ are touched only under the lock.
      std::lock_guard lock(mu_);
      seen_.push_back(req);
      res.status = status_;
      res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind return, which lets the join finish. Without the join,
  // destroying a joinable std::thread would terminate the test program.
  ~McpStandin() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  void answer(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  // Returns a copy made under the lock, so the caller can index it while the server goes on
  // appending.
  std::vector<httplib::Request> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::vector<httplib::Request> seen_;
};

db::ServerCredential credential(std::string type, std::optional<std::string> value) {
  db::ServerCredential c;
  c.credential_type = std::move(type);
  c.credential_value = std::move(value);
  return c;
}

TEST(IdleProbe, TheFirstUsableCredentialTypeIsTheOneSent) {
  EXPECT_EQ(probe_credential({}), std::nullopt);
  // Types outside the accepted three are passed over rather than used as a fallback.
  EXPECT_EQ(probe_credential({credential("oauth_refresh_token", "r"), credential("custom", "c")}), std::nullopt);
  // Position in the list decides, not a ranking of types: the refresh token is skipped, and the
  // bearer token at index 1 wins over the API key at index 2.
  const auto found = probe_credential(
      {credential("oauth_refresh_token", "r"), credential("bearer_token", "b"), credential("api_key", "k")});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->credential_type, "bearer_token");
}

TEST(IdleProbe, TheStatusDecidesTheOutcome) {
  McpStandin mcp;
  struct Case {
    int status;
    std::string outcome;
  } cases[] = {{200, "ok"}, {204, "ok"}, {401, "401"}, {403, "401"}, {404, "unreachable"}, {500, "unreachable"}};
  // Covers both members of the refused pair, two values in the 2xx range and two statuses that
  // fall through to "unreachable".
  for (const Case& c : cases) {
    mcp.answer(c.status);
    EXPECT_EQ(probe_server(mcp.url(), "tok-1"), c.outcome) << c.status;
  }
  const auto seen = mcp.seen();
  // One request per case shows that a failing status is not retried. It is an ASSERT because
  // seen[0] is read right after it.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].get_header_value("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].get_header_value("content-type"), "application/json");
  EXPECT_EQ(seen[0].get_header_value("accept"), "application/json, text/event-stream");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body),
            (nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}));

  // No token, no authorization header; nobody listening is unreachable.
  mcp.answer(200);
  EXPECT_EQ(probe_server(mcp.url(), std::nullopt), "ok");
  EXPECT_FALSE(mcp.seen().back().has_header("authorization"));
  // The port comes from a helper that finds a free one, so the connection has no listener to
  // reach.
  EXPECT_EQ(probe_server("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/mcp", "t"),
            "unreachable");
  // A credential is never sent over plain http off this machine.
  EXPECT_EQ(probe_server("http://probe.example/mcp", "tok-1"), "unreachable");
}

class IdleProbePass : public testing::ServersDbTest {
 protected:
  // Stores an HTTP server and writes its ledger row by hand, with no probe time, so that the pass
  // can find it as idle. Returns the server id, which the later queries use.
  std::int64_t idle_server(const std::string& name, const std::string& url) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::HTTP{url, {}, {}}, std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    testing::exec(*db_, "INSERT INTO connection_health (server_id, state, computed_at) VALUES (" +
                            std::to_string(*id) + ", 'idle', '2020-01-01 00:00:00')");
    return *id;
  }
};

// Runs a whole pass over two idle servers, one reachable over http and one with a ws URL. The
// answer is 403, so the stored "401" also shows that the outcome word is recorded and not the raw
// status.
TEST_F(IdleProbePass, EveryHttpCandidateIsProbedRecordedAndPrinted) {
  McpStandin mcp;
  mcp.answer(403);
  const std::int64_t weather = idle_server("weather", mcp.url());
  db::NewServerCredential token;
  token.server_id = weather;
  token.credential_type = "oauth_access_token";
  token.source = "oauth";
  token.credential_value = "at-7";
  ASSERT_TRUE(db_->save_server_credential(token));
  const std::int64_t odd = idle_server("odd", "ws://127.0.0.1/mcp");

  ::testing::internal::CaptureStderr();
  const std::int64_t probed = probe_idle_connections(*db_);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(probed, 1);
  EXPECT_EQ(lines, "[connections] probed weather (idle > 30d): 401\n");
  ASSERT_EQ(mcp.seen().size(), 1u);
  EXPECT_EQ(mcp.seen()[0].get_header_value("authorization"), "Bearer at-7");
  EXPECT_EQ(testing::one(*db_, "SELECT probe_outcome FROM connection_health WHERE server_id = " +
                                   std::to_string(weather)),
            "401");
  // The stored time is compared inside SQL, as the exact second is not known in advance. Text in
  // year-to-second order sorts like time, so >= works on the strings.
  EXPECT_EQ(testing::one(*db_, "SELECT probe_at >= datetime('now', '-1 minute') FROM connection_health WHERE "
                               "server_id = " + std::to_string(weather)),
            "1");
  // The ws server was listed but skipped, so its outcome column is still null.
  EXPECT_EQ(testing::one(*db_, "SELECT probe_outcome FROM connection_health WHERE server_id = " +
                                   std::to_string(odd)),
            "NULL");

  // Probed just now: not a candidate again for a week.
  EXPECT_EQ(probe_idle_connections(*db_), 0);
}

}  // namespace
}  // namespace orv::connection_health
