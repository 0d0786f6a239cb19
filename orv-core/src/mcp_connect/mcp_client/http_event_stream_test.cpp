// The server's event stream of a Streamable HTTP session, against the
// recording stand-in on loopback: server requests on it answered by POST
// (roots/list with the server's stored roots), a dropped stream reopened with
// Last-Event-ID, a server without a stream (405), and the stream ended when
// the connection goes.
#include "mcp_client/http_event_stream.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/server_admin.h"
#include "db/server_side.h"
#include "db/servers.h"
#include "mcp_client/http_connection.h"
#include "records/mcp_catalogue.h"
#include "support/core_db.h"
#include "support/mcp_http_standin.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::McpHttpStandin;
using testing::StandinEventFeed;
using testing::StandinRequest;

// Initialize answered with a session id, notifications and the client's
// answers accepted (202), tools/list with one tool.
void answer_posts(const StandinRequest& r, httplib::Response& res) {
  if (r.method() == "initialize") {
    // The tests expect this id on the GET and on every POST after initialize.
    res.set_header("Mcp-Session-Id", "session-1");
    McpHttpStandin::result(r, res, {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                    {"serverInfo", {{"name", "standin"}, {"version", "1"}}}});
  } else if (r.method() == "tools/list") {
    McpHttpStandin::result(r, res, {{"tools", json::array({{{"name", "t1"}}})}});
  } else {
    // Takes in the initialized notification and the client's answers to server requests, neither
    // of which expects a result.
    res.status = 202;
  }
}

// Polls every 10 ms because the stream works on its own thread. The condition is tested before the
// deadline, so one that already holds returns without sleeping.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string header(const StandinRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string("<none>") : it->second;
}

class HttpEventStreamTest : public testing::CoreDbTest {
 protected:
  // Keeps the order of seen(), so of(standin, "GET")[1] is the GET that reopened the stream.
  std::vector<StandinRequest> of(McpHttpStandin& standin, const std::string& verb) {
    std::vector<StandinRequest> out;
    for (auto& r : standin.seen())
      if (r.http_method == verb) out.push_back(r);
    return out;
  }
  // The client's answers to the server's requests: POSTs without a method.
  std::vector<json> answers(McpHttpStandin& standin) {
    std::vector<json> out;
    for (auto& r : of(standin, "POST"))
      if (r.body.is_object() && !r.body.contains("method")) out.push_back(r.body);
    return out;
  }
  // The order matters: send_notification is what opens the event stream, so no GET can be expected
  // before it. Without a server_id the handshake neither reads nor saves a version, even though
  // the database is set.
  std::unique_ptr<HttpMCPConnection> handshake(const std::string& url, std::optional<std::int64_t> server_id = {}) {
    HttpConnectionOptions options;
    options.server_id = server_id;
    options.database = db_;
    auto c = std::make_unique<HttpMCPConnection>(url, HttpTransportMode::Http, std::move(options));
    EXPECT_TRUE(c->connect());
    EXPECT_TRUE(c->initialize());
    EXPECT_TRUE(c->send_notification());
    return c;
  }
};

TEST_F(HttpEventStreamTest, ServerRequestsOnTheStreamAreAnsweredByPost) {
  auto id = db_->upsert_server("remote", db::MCPConnectionType::HTTP{"http://x", std::nullopt, std::nullopt},
                               std::nullopt);
  ASSERT_TRUE(id);
  // The second root has no name, and the expected answer below shows it sent as an empty string.
  const std::vector<db::ServerRootRow> roots{{"file:///srv/a", "a"}, {"file:///srv/b", std::nullopt}};
  ASSERT_TRUE(db::replace_server_roots(*db_, *id, roots));

  StandinEventFeed feed;
  McpHttpStandin standin(answer_posts, [&](const StandinRequest&, httplib::Response& res) { feed.serve(res); });
  auto connection = handshake(standin.url(), *id);
  // The GET leaves from the stream's own thread, so it may not have arrived yet when the handshake
  // returns.
  ASSERT_TRUE(eventually([&] { return !of(standin, "GET").empty(); }));
  const StandinRequest get = of(standin, "GET")[0];
  EXPECT_EQ(get.session_id, "session-1");
  EXPECT_EQ(get.protocol_version, "2025-06-18");
  EXPECT_EQ(header(get, "Accept"), "text/event-stream");
  EXPECT_EQ(header(get, "Last-Event-ID"), "<none>");

  // Four messages but three answers: the second has no "id" and is a notification, which is only
  // logged. The string id "p" has to come back as a string, and a method the client does not offer
  // gets error -32601.
  feed.push("data: {\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"roots/list\"}\n\n");
  feed.push("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n");
  feed.push("data: {\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"ping\"}\n\n");
  feed.push("data: {\"jsonrpc\":\"2.0\",\"id\":13,\"method\":\"sampling/createMessage\",\"params\":{}}\n\n");
  ASSERT_TRUE(eventually([&] { return answers(standin).size() == 3; })) << answers(standin).size();
  const std::vector<json> expected{
      json::parse(R"({"jsonrpc":"2.0","id":11,"result":{"roots":[{"name":"a","uri":"file:///srv/a"},
                                                                 {"name":"","uri":"file:///srv/b"}]}})"),
      json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"),
      json::parse(R"({"jsonrpc":"2.0","id":13,"error":{"code":-32601,"message":"Method not found"}})"),
  };
  // Comparing the whole list also checks the order: events are dispatched one after the other on a
  // single thread, so the answers follow the order of the pushes.
  EXPECT_EQ(answers(standin), expected);
  for (auto& r : of(standin, "POST")) {
    // initialize is left out because it goes out before the server has given a session id.
    if (r.method() != "initialize") {
      EXPECT_EQ(r.session_id, "session-1") << r.body.dump();
    }
  }
  // The connection's own requests go on beside the stream.
  auto tools = connection->list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(tools->size(), 1u);
}

TEST_F(HttpEventStreamTest, DroppedStreamIsReopenedWithTheLastEventId) {
  StandinEventFeed feed;
  McpHttpStandin standin(answer_posts, [&](const StandinRequest&, httplib::Response& res) { feed.serve(res); });
  auto connection = handshake(standin.url());
  ASSERT_TRUE(eventually([&] { return of(standin, "GET").size() == 1; }));
  // A notification brings no answer, but its id is recorded; the ping after it replaces ev-6 with
  // ev-7.
  feed.push("id: ev-6\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n");
  feed.push("id: ev-7\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n");
  // The ping's answer proves that ev-7 was read, so the drop cannot come before the id is stored.
  ASSERT_TRUE(eventually([&] { return answers(standin).size() == 1; }));
  feed.drop();
  // The second GET comes only after the reopening pause, which has to fit within the 5 seconds
  // eventually allows.
  ASSERT_TRUE(eventually([&] { return of(standin, "GET").size() == 2; })) << "the stream was not reopened";
  const StandinRequest again = of(standin, "GET")[1];
  EXPECT_EQ(header(again, "Last-Event-ID"), "ev-7");
  EXPECT_EQ(again.session_id, "session-1");
  // The reopened stream carries requests as the first did.
  feed.push("id: ev-8\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n\n");
  ASSERT_TRUE(eventually([&] { return answers(standin).size() == 2; }));
  EXPECT_EQ(answers(standin)[1], json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
}

TEST_F(HttpEventStreamTest, ServerWithoutAStreamLeavesTheConnectionWorking) {
  // A 405 makes open_once return false, so run() leaves its loop and the stream counts as ended
  // while the session stays usable.
  McpHttpStandin standin(answer_posts, [](const StandinRequest&, httplib::Response& res) { res.status = 405; });
  auto connection = handshake(standin.url());
  ASSERT_TRUE(eventually([&] { return !of(standin, "GET").empty(); }));
  ASSERT_TRUE(eventually([&] { return !connection->session()->event_stream_running(); }));
  auto tools = connection->list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(tools->size(), 1u);
  // The default pause is 1000 ms, so a wrongly repeated GET would have arrived within these 1500
  // ms and raised the count to 2.
  std::this_thread::sleep_for(1500ms);  // past the reopening pause
  EXPECT_EQ(of(standin, "GET").size(), 1u) << "a 405 must not be asked again";
}

TEST_F(HttpEventStreamTest, ReleasingTheConnectionEndsAnOpenStreamAtOnce) {
  StandinEventFeed feed;
  McpHttpStandin standin(answer_posts, [&](const StandinRequest&, httplib::Response& res) { feed.serve(res); });
  auto connection = handshake(standin.url());
  ASSERT_TRUE(eventually([&] { return !of(standin, "GET").empty(); }));
  // Two connections now hold one session; the stream has to outlive the first release and end with
  // the second.
  auto copy = connection->share_session();
  connection.reset();
  // A copy keeps the session and its stream.
  EXPECT_TRUE(copy->session()->event_stream_running());
  // The feed is never dropped, so only the interrupt can end the transfer. The 900 ms bound also
  // lies below the default reopening pause of 1000 ms, so sitting that out would fail too.
  const auto start = Clock::now();
  copy.reset();
  EXPECT_LT(Clock::now() - start, 900ms);
  // One DELETE for two releases: the session is ended by its last holder, not by each.
  EXPECT_EQ(of(standin, "DELETE").size(), 1u);
}

}  // namespace
}  // namespace orv::mcp_client
