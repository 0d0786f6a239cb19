// The Streamable HTTP transport against a stand-in server on loopback (the
// faults no real server shows on demand) and against server-everything.
#include "mcp_client/http_connection.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_client/handshake.h"
#include "process/spawn.h"
#include "records/mcp_catalogue.h"
#include "support/everything_http.h"
#include "support/free_port.h"
#include "support/scoped_env.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One request as the server received it, copied out of httplib's own object so that a test can
// inspect it after the exchange is over. `at` is taken on arrival, before the handler runs, so the
// difference between two entries shows how long the client paused between attempts.
struct Seen {
  std::string method;
  std::string body;
  httplib::Headers headers;
  Clock::time_point at;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
};

// A stand-in MCP server: every request is recorded, then answered by the
// test's handler.
class Standin {
 public:
  using Handler = std::function<void(const Seen&, httplib::Response&)>;

  // Returns once the server is accepting, so url() can be used at once. The listener runs on its
  // own thread because the connection under test blocks the test's thread during an exchange.
  explicit Standin(Handler handler) : handler_(std::move(handler)) {
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.body, req.headers, Clock::now()};
      {
        // The lock ends before the handler starts: httplib serves requests on several threads, and
        // a handler that sleeps must not hold up seen() or the recording of another request.
        // Recording comes first, so a request whose answer the client has read is already in the
        // list.
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
      }
      handler_(seen, res);
    };
    server_.Post("/mcp", serve);
    server_.Delete("/mcp", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Standin() {
    // stop() makes listen_after_bind return, which lets the join finish. Both must happen before
    // the members go, since the serving threads use handler_, mu_ and seen_.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  // Gives a copy made under the lock, so a test can index it freely while the server still runs.
  // Requests that arrive later are not in it; call again to see them.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards seen_, which the server's threads append to and the test's thread reads.
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// The JSON-RPC answer to the request `seen` carries, with `result`.
std::string answer_of(const Seen& seen, const json& result) {
  // The id is taken from the request, so the answer matches wherever the connection's counter
  // stands: a request with "id":2 and an empty object as result gives
  // {"id":2,"jsonrpc":"2.0","result":{}}. The body must be JSON; an empty one makes json::parse
  // throw.
  return json{{"jsonrpc", "2.0"}, {"id", json::parse(seen.body)["id"]}, {"result", result}}.dump();
}

// The budget counts repeats, not attempts: 3 allows up to four POSTs and 0 a single one. The name
// "remote" is the one a SessionExpired failure reports back.
HttpConnectionOptions opts(std::uint32_t max_retries = 3) {
  HttpConnectionOptions o;
  o.server_name = "remote";
  o.max_retries = max_retries;
  return o;
}

// Null both when no typed failure is recorded and when the failure is of another kind, so a
// non-null check also proves the kind. The pointer leads into the connection's last_error() and
// must not be used after the next exchange begins or the connection is gone.
template <class Kind>
const Kind* kind_of(const HttpMCPConnection& c) {
  return c.last_error() ? std::get_if<Kind>(&c.last_error()->value) : nullptr;
}

TEST(HttpTransportMode, ModeFromHintAndUrlAndItsNames) {
  struct Case {
    std::optional<std::string> hint;
    std::string url;
    HttpTransportMode mode;
  } cases[] = {
      {"sse", "http://h/mcp", HttpTransportMode::Sse},
      {"SSE", "http://h/sse", HttpTransportMode::Http},
      {"http", "http://h/sse", HttpTransportMode::Http},
      {std::nullopt, "http://h/sse", HttpTransportMode::Sse},
      {std::nullopt, "http://h/sse/", HttpTransportMode::Http},
      {std::nullopt, "http://h/mcp", HttpTransportMode::Http},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport_mode_for(c.hint, c.url), c.mode) << c.hint.value_or("-") << " " << c.url;
  }
  EXPECT_EQ(to_string(HttpTransportMode::Http), "Http");
  EXPECT_EQ(to_string(HttpTransportMode::Sse), "Sse");
}

TEST(HttpMCPConnection, DebugRenderingListsTheFieldsInOrder) {
  HttpConnectionOptions o;
  o.server_id = 7;
  o.server_name = "remote";
  // Set so that the exact comparison below also proves that the headers, and the credential in
  // them, are left out of the rendering.
  o.headers = std::map<std::string, std::string>{{"Authorization", "Bearer secret"}};
  HttpMCPConnection c("http://127.0.0.1:1/mcp", HttpTransportMode::Http, o);
  EXPECT_EQ(c.debug_string(),
            "HttpMCPConnection { base_url: \"http://127.0.0.1:1/mcp\", request_id: 0, session_id: None, "
            "protocol_version: None, server_id: Some(7), timeout: 30s, max_retries: 3, transport_mode: Http, "
            "server_name: Some(\"remote\"), has_database: false }");
}

TEST(HttpMCPConnection, ConnectChecksTheSchemeOnlyAndSendsNothing) {
  for (const std::string url : {"HTTP://127.0.0.1/mcp", "ftp://h", "http:/", ""}) {
    HttpMCPConnection c(url, HttpTransportMode::Http, opts());
    auto st = c.connect();
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().message(), "Invalid HTTP URL: " + url);
  }
  Standin standin([](const Seen&, httplib::Response& res) { res.status = 500; });
  for (const std::string& url : {std::string("http://"), std::string("https://nowhere.invalid/mcp"), standin.url()}) {
    HttpMCPConnection c(url, HttpTransportMode::Http, opts());
    EXPECT_TRUE(c.connect()) << url;
    EXPECT_FALSE(c.is_connected()) << "no handshake yet: " << url;
  }
  EXPECT_TRUE(standin.seen().empty());
}

TEST(HttpMCPConnection, MessagesHeadersAndIds) {
  Standin standin([](const Seen& seen, httplib::Response& res) {
    if (json::parse(seen.body).contains("id")) {
      res.set_content(answer_of(seen, json::object()), "application/json");
    } else {
      res.status = 202;
    }
  });
  HttpConnectionOptions o = opts();
  o.headers = std::map<std::string, std::string>{{"Authorization", "Bearer t0k"}};
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, o);

  ASSERT_TRUE(c.send_request("notifications/initialized", std::nullopt));
  // A notification carries no id and leaves the counter alone, so the first real request below
  // gets id 1.
  EXPECT_EQ(c.request_id(), 0u);
  ASSERT_TRUE(c.send_request("tools/list", std::nullopt));
  ASSERT_TRUE(c.send_request("ping", json{{"a", 1}}));
  c.set_protocol_version("2025-06-18");
  // The largest 32-bit value, so that taking one more wraps: 4294967295 + 1 becomes 0, the id
  // expected in the fourth body.
  c.set_request_id(4294967295u);
  ASSERT_TRUE(c.send_request("ping", std::nullopt));

  const auto seen = standin.seen();
  ASSERT_EQ(seen.size(), 4u);
  // The bodies can be compared as text because nlohmann::json writes object keys in sorted order,
  // which puts "id" before "jsonrpc". Absent params are sent as an empty object and not left out.
  EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(seen[1].body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(seen[2].body, R"({"id":2,"jsonrpc":"2.0","method":"ping","params":{"a":1}})");
  EXPECT_EQ(seen[3].body, R"({"id":0,"jsonrpc":"2.0","method":"ping","params":{}})");
  EXPECT_EQ(c.request_id(), 0u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(s.header("Content-Type"), "application/json");
    EXPECT_EQ(s.header("User-Agent"), "orv-MCP-Client/0.6.62");
    EXPECT_EQ(s.header("Authorization"), "Bearer t0k");
    EXPECT_EQ(s.header("MCP-Session-Id"), "<none>");
  }
  // With no version agreed on yet, the header still goes out, with a default; once a version is
  // set, that one is sent instead.
  EXPECT_EQ(seen[0].header("MCP-Protocol-Version"), "2025-11-25");
  EXPECT_EQ(seen[3].header("MCP-Protocol-Version"), "2025-06-18");
}

TEST(HttpMCPConnection, SessionIdCapture) {
  // `before` is the id held when the first request goes out, `after` the one held once its answer
  // is read. In the last row the first header holds bytes above 0x7E (0xC3 0xA9), so it is passed
  // over and the next header of that name is taken; a tab does not disqualify a value.
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {"captured", 200, {{"Mcp-Session-Id", "abc-1"}}, std::nullopt, "abc-1"},
      {"any letter case", 200, {{"MCP-SESSION-ID", "Up"}}, std::nullopt, "Up"},
      {"replaces the held id", 200, {{"mcp-session-id", "new"}}, "old", "new"},
      {"kept without the header", 200, {}, "old", "old"},
      {"none stays none", 200, {}, std::nullopt, std::nullopt},
      {"from a 500 too", 500, {{"Mcp-Session-Id", "s500"}}, std::nullopt, "s500"},
      {"tab inside is visible", 200, {{"Mcp-Session-Id", "a\tb"}}, std::nullopt, "a\tb"},
      {"a value above 0x7E is skipped", 200, {{"Mcp-Session-Id", "caf\xc3\xa9"}, {"mcp-session-id", "second"}},
       "old", "second"},
  };
  for (const auto& k : cases) {
    Standin standin([&](const Seen& seen, httplib::Response& res) {
      res.status = k.status;
      for (const auto& [n, v] : k.headers) res.set_header(n, v);
      res.set_content(answer_of(seen, json::object()), "application/json");
    });
    // No retries, so that the row answering 500 also gets one POST for each call and the count of
    // two below holds for every row.
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts(0));
    c.set_session_id(k.before);
    (void)c.send_request("tools/list", std::nullopt);
    EXPECT_EQ(c.session_id(), k.after) << k.name;
    // The id held is the one the next request carries.
    (void)c.send_request("ping", std::nullopt);
    const auto seen = standin.seen();
    ASSERT_EQ(seen.size(), 2u) << k.name;
    EXPECT_EQ(seen[0].header("Mcp-Session-Id"), k.before.value_or("<none>")) << k.name;
    EXPECT_EQ(seen[1].header("Mcp-Session-Id"), k.after.value_or("<none>")) << k.name;
  }
}

TEST(HttpMCPConnection, DiagnosticsShowNoCookieOrAuthorisationValue) {
  Standin standin([&](const Seen& seen, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=cookie-secret-1");
    res.set_header("Authorization", "Bearer header-secret-2");
    res.set_header("X-Plain", "plain-value");
    res.set_content(answer_of(seen, json::object()), "application/json");
  });
  testing::ScopedEnv debug("DEBUG", "1");
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts(0));
  ::testing::internal::CaptureStderr();
  (void)c.send_request("ping", std::nullopt);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  // These two checks prove that the headers were written at all; without them an empty capture
  // would satisfy the two checks for missing secrets. The cookie's name stays visible while its
  // value is replaced by dots.
  EXPECT_NE(diagnostics.find("Set-Cookie: ..."), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("plain-value"), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find("cookie-secret-1"), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find("header-secret-2"), std::string::npos) << diagnostics;
}

TEST(HttpMCPConnection, ServerErrorsRetryOnlyWhatIsSafeToRepeat) {
  Standin standin([](const Seen&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  {
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
    // A 503 does not tell whether the tool ran, and running it again could repeat its effects, so
    // the call ends after one POST although three retries are allowed.
    auto r = c.call_tool("echo", json{{"message", "once"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(remote_error_kind(r.error()), 4u);
    const auto* e = kind_of<RemoteServerError::ServerError>(c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 503);
    EXPECT_EQ(e->message, "busy");
    EXPECT_EQ(standin.seen().size(), 1u) << "a tool call is never sent twice";
  }
  {
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
    auto r = c.list_tools();
    ASSERT_FALSE(r);
    ASSERT_NE(kind_of<RemoteServerError::ServerError>(c), nullptr);
    const auto seen = standin.seen();
    ASSERT_EQ(seen.size(), 5u);  // one above, four here
    // The pause grows by 100 ms with each retry. seen[0] is the tool call, so the listing's
    // attempts are seen[1] to seen[4] and the first gap is seen[2] minus seen[1].
    const std::chrono::milliseconds gaps[] = {100ms, 200ms, 300ms};
    for (int i = 0; i < 3; ++i) {
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[i + 2].at - seen[i + 1].at);
      EXPECT_GE(gap, gaps[i]) << i;
      // The slack stays below the 100 ms step, so one pause cannot pass for the next. It also
      // tells steady growth from doubling: a third pause of 400 ms would break the limit of 390
      // ms.
      EXPECT_LT(gap, gaps[i] + 90ms) << i;
    }
  }
  {
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts(0));
    ASSERT_FALSE(c.send_request("tools/list", std::nullopt));
    EXPECT_EQ(standin.seen().size(), 6u) << "no retry budget: one POST";
  }
}

TEST(HttpMCPConnection, AcceptedWithoutAnAnswerOnlyForNotifications) {
  Standin standin([](const Seen&, httplib::Response& res) { res.status = 202; });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  auto note = c.send_request("notifications/initialized", std::nullopt);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, json::object());
  // The same 202 that completes a notification is a failure for a request, which needs a result.
  // It is not retried, even for a listing with retries left, hence two POSTs in all.
  auto r = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(r);
  const auto* e = kind_of<RemoteServerError::InvalidResponse>(c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message, "server accepted the request without answering it");
  EXPECT_EQ(standin.seen().size(), 2u);
}

TEST(HttpMCPConnection, NotFoundWithASessionExpiresItWithoutOneIsAServerError) {
  Standin standin([](const Seen&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  // Without a session id a 404 is an ordinary server error, and unlike the 503 above it is not
  // repeated for a listing.
  auto plain = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(plain);
  const auto* server = kind_of<RemoteServerError::ServerError>(c);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->status, 404);
  EXPECT_EQ(server->message, "gone");
  EXPECT_EQ(standin.seen().size(), 1u);

  // The same answer now means that the server no longer knows the session. The id is dropped, so
  // later requests do not carry it and the destructor has no session to end with a DELETE.
  c.set_session_id("s-1");
  auto expired = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(expired);
  EXPECT_EQ(remote_error_kind(expired.error()), 7u);
  const auto* e = kind_of<RemoteServerError::SessionExpired>(c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->server_name, "remote");
  EXPECT_EQ(c.session_id(), std::nullopt);
  EXPECT_FALSE(c.is_connected());
  EXPECT_EQ(standin.seen().size(), 2u);
  EXPECT_EQ(standin.seen()[1].header("Mcp-Session-Id"), "s-1");
}

TEST(HttpMCPConnection, AnswerBodies) {
  // `result` tells a null result from none: json(nullptr) is a success whose value is null,
  // std::nullopt expects a failure. An error code that is missing or not an integer, such as 1.5,
  // is reported as -1.
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    std::optional<json> result;
    std::string error;  // the InvalidResponse text when no result; a prefix when it ends in "*"
  } cases[] = {
      {"result", R"({"jsonrpc":"2.0","id":1,"result":{"x":1}})", "application/json", json{{"x", 1}}, ""},
      {"null result", R"({"jsonrpc":"2.0","id":1,"result":null})", "application/json", json(nullptr), ""},
      {"no result", R"({"jsonrpc":"2.0","id":1})", "application/json", std::nullopt, "No result in response"},
      {"error", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})",
       "application/json", std::nullopt, "MCP Error -32601: Method not found"},
      {"error without code", R"({"id":1,"error":{"message":"m"}})", "application/json", std::nullopt,
       "MCP Error -1: m"},
      {"fractional code", R"({"id":1,"error":{"code":1.5,"message":"m"}})", "application/json", std::nullopt,
       "MCP Error -1: m"},
      {"no message", R"({"id":1,"error":{"code":3}})", "application/json", std::nullopt, "MCP Error 3: Unknown error"},
      {"empty", "", "application/json", std::nullopt, "Empty response from server"},
      {"not JSON", "nope", "application/json", std::nullopt, "Failed to parse response: *"},
      {"event stream", "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"y\":2}}\n\n",
       "text/event-stream", json{{"y", 2}}, ""},
      {"event stream the reader rejects but whole JSON", R"({"jsonrpc":"2.0","id":1,"result":3})",
       "text/event-stream", json(3), ""},
      {"event stream, content type in capitals", "data: {\"id\":1,\"result\":[]}\n\n", "Text/Event-Stream",
       json::array(), ""},
  };
  for (const auto& k : cases) {
    // The bodies are fixed and carry "id":1 where they have an id. That matches because each row
    // builds a new connection, whose first request takes id 1.
    Standin standin([&](const Seen&, httplib::Response& res) { res.set_content(k.body, k.content_type); });
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts(0));
    auto r = c.send_request("tools/list", std::nullopt);
    if (k.result) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().message();
      EXPECT_EQ(*r, *k.result) << k.name;
      EXPECT_EQ(c.last_error(), std::nullopt) << k.name;
      continue;
    }
    ASSERT_FALSE(r) << k.name;
    const auto* e = kind_of<RemoteServerError::InvalidResponse>(c);
    ASSERT_NE(e, nullptr) << k.name;
    // The middle of this message is the JSON parser's own wording, so the test pins down the fixed
    // start and the end that quotes the body, here "(body: nope)". The substr drops the "*" marker
    // before comparing.
    if (k.error.ends_with("*")) {
      EXPECT_TRUE(e->message.starts_with(k.error.substr(0, k.error.size() - 1))) << e->message;
      EXPECT_TRUE(e->message.ends_with("(body: " + k.body + ")")) << e->message;
    } else {
      EXPECT_EQ(e->message, k.error) << k.name;
    }
  }
}

TEST(HttpMCPConnection, EmptyOrUnreadableBodiesOfAListingAreRetried) {
  std::atomic<int> posts = 0;
  Standin standin([&](const Seen& seen, httplib::Response& res) {
    // The first answer is empty, the second is cut off and the third is good, so two of the three
    // retries are used. Reading `posts` again is sound because the client sends its next attempt
    // after the previous answer.
    if (++posts < 3) {
      res.set_content(posts == 1 ? "" : "{half", "application/json");
      return;
    }
    res.set_content(answer_of(seen, json{{"tools", json::array()}}), "application/json");
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  auto tools = c.list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_TRUE(tools->empty());
  EXPECT_EQ(posts.load(), 3);
}

TEST(HttpMCPConnection, EventStreamAnswerWithProgressBeforeTheResult) {
  Standin standin([](const Seen& seen, httplib::Response& res) {
    // The result must carry the request's id. The progress messages before it have a method and no
    // id, so the reader has to pass over them and not take the first event for the answer.
    const auto id = json::parse(seen.body)["id"];
    std::string body;
    for (int i = 1; i <= 2; ++i) {
      body += "event: message\ndata: " +
              json{{"jsonrpc", "2.0"},
                   {"method", "notifications/progress"},
                   {"params", {{"progressToken", 1}, {"progress", i}, {"total", 2}}}}
                  .dump() +
              "\n\n";
    }
    body += "event: message\ndata: " +
            json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", "done"}}}}}}}
                .dump() +
            "\n\n";
    res.set_content(body, "text/event-stream");
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  auto r = c.call_tool("slow", json::object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["content"][0]["text"], "done");
  EXPECT_EQ(standin.seen().size(), 1u);
}

// The stream carries a ping from the server first and the result only once
// the client's reply has been POSTed back.
TEST(HttpMCPConnection, ServerRequestsOnAnEventStreamAreAnswered) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json> reply;
  Standin standin([&](const Seen& seen, httplib::Response& res) {
    const json message = json::parse(seen.body);
    // A reply has a result but no method, which sets it apart from the call. It arrives as a
    // second POST while the call's stream is still open, so the client has to send it before it
    // has finished reading the stream.
    if (!message.contains("method")) {  // the client's reply
      {
        std::lock_guard lock(mu);
        reply = message;
      }
      cv.notify_all();
      res.status = 202;
      return;
    }
    const auto id = message["id"];
    // httplib runs the provider after this handler has returned, so `id` is captured by value; the
    // references lead to variables of the test body, which are still alive.
    res.set_chunked_content_provider("text/event-stream", [&, id](size_t, httplib::DataSink& sink) {
      const std::string ping = "data: {\"jsonrpc\":\"2.0\",\"id\":\"srv-1\",\"method\":\"ping\"}\n\n";
      sink.write(ping.data(), ping.size());
      std::unique_lock lock(mu);
      // The wait is bounded so that a client which does not reply fails the test and does not hang
      // it: after 5 s the result is sent with "ok": false, and the comparison below catches it.
      cv.wait_for(lock, 5s, [&] { return reply.has_value(); });
      const std::string result = "data: " + json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"ok", reply.has_value()}}}}.dump() + "\n\n";
      sink.write(result.data(), result.size());
      sink.done();
      return true;
    });
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  // Held so that the last check can show that the reply is posted within the same session as the
  // call.
  c.set_session_id("s-9");
  auto r = c.call_tool("ask", json::object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (json{{"ok", true}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"result", json::object()}}));
  const auto seen = standin.seen();
  ASSERT_EQ(seen.size(), 2u) << "the call is POSTed once, the reply once";
  EXPECT_EQ(seen[1].header("Mcp-Session-Id"), "s-9");
}

TEST(HttpMCPConnection, TimeoutEndsACallWithoutRepeatingIt) {
  Standin standin([](const Seen& seen, httplib::Response& res) {
    // Three times the client's limit of 200 ms, so the time-out strikes first. The server may
    // still be working on the call at that point, which is why it is not sent again despite the
    // retries left.
    std::this_thread::sleep_for(600ms);
    res.set_content(answer_of(seen, json::object()), "application/json");
  });
  HttpConnectionOptions o = opts();
  o.timeout = 200ms;
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, o);
  auto r = c.call_tool("echo", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(remote_error_kind(r.error()), 5u);
  const auto* e = kind_of<RemoteServerError::Timeout>(c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message, "Request timed out after 200ms");
  EXPECT_EQ(standin.seen().size(), 1u);
}

TEST(HttpMCPConnection, RefusedConnectionIsANetworkError) {
  HttpMCPConnection c("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/mcp", HttpTransportMode::Http, opts(1));
  // No server is there to count attempts, so the elapsed time stands in for the count: the first
  // retry comes after a pause of 100 ms, and a call that gave up at once would end sooner.
  const auto start = Clock::now();
  auto r = c.call_tool("echo", json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(kind_of<RemoteServerError::NetworkError>(c), nullptr);
  EXPECT_GE(Clock::now() - start, 100ms) << "a request that never left is retried, even a tool call";
  EXPECT_FALSE(c.is_connected());
}

TEST(HttpMCPConnection, AnswersAbove64MiBAreRefused) {
  // 64 * 1024 * 1024 + 1 = 67108865 bytes, one more than kMaxHttpAnswerBytes allows.
  const std::string big(64u * 1024u * 1024u + 1u, ' ');
  Standin standin([&](const Seen&, httplib::Response& res) { res.set_content(big, "application/json"); });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  ASSERT_FALSE(c.call_tool("big", json::object()));
  EXPECT_NE(kind_of<RemoteServerError::InvalidResponse>(c), nullptr);
  EXPECT_EQ(standin.seen().size(), 1u);
}

TEST(HttpMCPConnection, ReleaseSendsOneDeleteForAHeldSession) {
  Standin standin([](const Seen& seen, httplib::Response& res) {
    // answer_of needs a JSON-RPC request to take the id from, so the DELETE is answered without
    // it.
    if (seen.method == "DELETE") return;
    res.set_header("Mcp-Session-Id", "s-42");
    res.set_content(answer_of(seen, json::object()), "application/json");
  });
  {
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
    ASSERT_TRUE(c.send_request("ping", std::nullopt));
  }
  { HttpMCPConnection never_used(standin.url(), HttpTransportMode::Http, opts()); }
  const auto seen = standin.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].header("Mcp-Session-Id"), "s-42");
}

TEST(HttpMCPConnection, ToolListings) {
  // The lenient row shows that one odd tool does not spoil the listing: a name that is not a
  // string becomes "unknown", a missing inputSchema stays absent, and an explicit null is kept as
  // a JSON null. A "tools" member that is an object fails just like a missing one.
  struct Case {
    const char* name;
    std::vector<json> pages;  // answered in turn
    std::optional<std::vector<Tool>> tools;
  } cases[] = {
      {"empty", {json{{"tools", json::array()}}}, std::vector<Tool>{}},
      {"tools an object", {json{{"tools", json::object()}}}, std::nullopt},
      {"no tools", {json::object()}, std::nullopt},
      {"lenient members",
       {json{{"tools", {{{"name", 5}}, {{"name", "a"}, {"inputSchema", nullptr}}, {{"name", "b"}, {"description", "d"}, {"inputSchema", {{"type", "object"}}}}}}}},
       std::vector<Tool>{{"unknown", std::nullopt, std::nullopt},
                         {"a", std::nullopt, json(nullptr)},
                         {"b", "d", json{{"type", "object"}}}}},
      {"pages followed to the end",
       {json{{"tools", {{{"name", "p1"}}}}, {"nextCursor", "c1"}}, json{{"tools", {{{"name", "p2"}}}}, {"nextCursor", "c2"}},
        json{{"tools", {{{"name", "p3"}}}}}},
       std::vector<Tool>{{"p1", std::nullopt, std::nullopt}, {"p2", std::nullopt, std::nullopt}, {"p3", std::nullopt, std::nullopt}}},
  };
  for (const auto& k : cases) {
    std::atomic<std::size_t> n = 0;
    Standin standin([&](const Seen& seen, httplib::Response& res) {
      // The index stops at the last page, so a client that asks too often gets that page again
      // instead of reading past the vector; the count of requests below then exposes it.
      res.set_content(answer_of(seen, k.pages[std::min(n++, k.pages.size() - 1)]), "application/json");
    });
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
    auto tools = c.list_tools();
    if (!k.tools) {
      ASSERT_FALSE(tools) << k.name;
      EXPECT_EQ(tools.error().message(), "No tools in response") << k.name;
      continue;
    }
    ASSERT_TRUE(tools) << k.name << ": " << tools.error().message();
    EXPECT_EQ(*tools, *k.tools) << k.name;
    const auto seen = standin.seen();
    ASSERT_EQ(seen.size(), k.pages.size()) << k.name;
    EXPECT_EQ(json::parse(seen[0].body)["params"], json::object());
    // Request i must carry the cursor that the page before it gave: seen[1] sends "c1" from the
    // first page, seen[2] "c2" from the second. The first request has no cursor, and the last page
    // has no nextCursor, which ends the listing.
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(json::parse(seen[i].body)["params"], (json{{"cursor", "c" + std::to_string(i)}}));
    }
  }
}

TEST(HttpMCPConnection, ListingsStopAtOneHundredPages) {
  Standin standin([](const Seen& seen, httplib::Response& res) {
    // The cursor does not change or run out, so following it would not end by itself. The limit
    // stops the loop after 100 requests and gives the 100 tools gathered so far as a success.
    res.set_content(answer_of(seen, json{{"tools", {{{"name", "t"}}}}, {"nextCursor", "again"}}), "application/json");
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  auto tools = c.list_tools();
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->size(), 100u);
  EXPECT_EQ(standin.seen().size(), 100u);
}

TEST(HttpMCPConnection, ToolErrorsAreSuccessfulCalls) {
  const json result = {{"content", json::array()}, {"isError", true}};
  Standin standin([&](const Seen& seen, httplib::Response& res) {
    res.set_content(answer_of(seen, result), "application/json");
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http, opts());
  // The arguments are an array on purpose: they are passed on as they are, without being checked
  // or wrapped. In the comparison below {1, 2} becomes a JSON array too, since its elements are
  // not key and value pairs.
  auto r = c.call_tool("t", json::array({1, 2}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, result);
  EXPECT_EQ(json::parse(standin.seen()[0].body)["params"], (json{{"name", "t"}, {"arguments", {1, 2}}}));
}

TEST(HttpMCPConnection, ServerEverythingOverStreamableHttp) {
  testing::EverythingHttp everything;
  ASSERT_TRUE(everything.running());
  HttpMCPConnection c(everything.url(), HttpTransportMode::Http, opts());
  ASSERT_TRUE(c.connect());
  // Sent as a plain request, which offers exactly this version and skips the negotiation of
  // initialize(). The session id is still captured from the answer's headers, as with any
  // exchange.
  auto init = c.send_request("initialize", initialize_params("2025-06-18"));
  ASSERT_TRUE(init) << init.error().message();
  EXPECT_EQ((*init)["protocolVersion"], "2025-06-18");
  ASSERT_TRUE(c.session_id());
  EXPECT_FALSE(c.session_id()->empty());
  // send_request does not keep the version from the answer, so it is set by hand before the next
  // message; otherwise the header would name the default version instead of the agreed one.
  c.set_protocol_version("2025-06-18");
  ASSERT_TRUE(c.send_request("notifications/initialized", std::nullopt));

  auto tools = c.list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& t : *tools) names.push_back(t.name);
  // The listing is searched for the two tools called below and not compared whole, so other tools
  // on the server do not matter.
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get-sum"), names.end());

  auto echo = c.call_tool("echo", json{{"message", "over http"}});
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: over http");
  auto sum = c.call_tool("get-sum", json{{"a", 2}, {"b", 3}});
  ASSERT_TRUE(sum) << sum.error().message();
  EXPECT_EQ((*sum)["content"][0]["text"], "The sum of 2 and 3 is 5.");
}

}  // namespace
}  // namespace orv::mcp_client
