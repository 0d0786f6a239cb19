// The legacy HTTP-with-SSE mode: its pure rules as tables of cases, the
// stream thread and the request path against a stand-in server on loopback
// (faults no real server shows on demand), and the reference server's own
// `sse` mode.
#include "mcp_client/http_sse.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <deque>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/handshake.h"
#include "mcp_client/http_connection.h"
#include "records/mcp_catalogue.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SseEndpoint, CompletionOfTheAnnouncedEndpoint) {
  struct Case {
    const char* data;
    const char* base;
    const char* endpoint;
  };
  const Case cases[] = {
      {"/messages?sessionId=abc", "https://example.com:8443/sse", "https://example.com:8443/messages?sessionId=abc"},
      {"/messages?sessionId=abc", "https://example.com/sse", "https://example.com/messages?sessionId=abc"},
      {" /m?sessionId=1 \n", "http://127.0.0.1:3001/mcp/sse", "http://127.0.0.1:3001/m?sessionId=1"},
      // A port that is the scheme's default is not stated.
      {"/m", "http://h:80/sse", "http://h/m"},
      {"/m", "https://h:443/sse", "https://h/m"},
      {"/m", "http://h:443/sse", "http://h:443/m"},
      {"/m", "http://[::1]:8080/sse", "http://[::1]:8080/m"},
      {"", "http://h/sse", ""},
      {"   ", "http://h/sse", ""},
      {"http://other:9/message?sessionId=x", "http://h/sse", "http://other:9/message?sessionId=x"},
      {"message?sessionId=1", "http://h/sse", "message?sessionId=1"},
      // A base that does not parse: the path goes after the base less every
      // trailing "/sse".
      {"/m", "no url/sse/sse", "no url/m"},
  };
  // Both inputs are printed on a failure because "/m" is the data of several rows and would not
  // tell them apart.
  for (const Case& c : cases)
    EXPECT_EQ(complete_sse_endpoint(c.data, c.base), c.endpoint) << c.data << " on " << c.base;
}

TEST(SseEndpoint, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3001/message?sessionId=1", "http://127.0.0.1:3001/sse", true},
      {"http://HOST/x", "http://host/y", true},
      {"http://h:80/x", "http://h/sse", true},
      {"https://h:443/x", "https://h/sse", true},
      {"http://127.0.0.1:3002/message", "http://127.0.0.1:3001/sse", false},
      {"https://127.0.0.1:3001/message", "http://127.0.0.1:3001/sse", false},
      {"http://localhost:3001/message", "http://127.0.0.1:3001/sse", false},
      {"http://evil.example/message", "http://h/sse", false},
      {"message?sessionId=1", "http://h/sse", false},
      {"", "http://h/sse", false},
      {"http://h@evil.example/message", "http://h/sse", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SseEndpoint, StreamAndFallbackMessageUrls) {
  const std::pair<const char*, const char*> stream[] = {
      {"http://h/mcp/sse", "http://h/mcp/sse"}, {"http://h/mcp", "http://h/mcp/sse"},
      {"http://h/mcp/", "http://h/mcp/sse"},    {"http://h/mcp//", "http://h/mcp/sse"},
      {"http://h/sse/", "http://h/sse/sse"},    {"http://h", "http://h/sse"},
      {"http://h/SSE", "http://h/SSE/sse"},
  };
  for (auto [base, url] : stream) EXPECT_EQ(sse_stream_url(base), url) << base;
  const std::pair<const char*, const char*> fallback[] = {
      {"http://h/sse", "http://h/message"},
      // Every "/sse" is replaced, inner ones too.
      {"http://h/sse/x/sse", "http://h/message/x/message"},
      {"http://h/ssex/sse", "http://h/messagex/message"},
      {"http://h/mcp/", "http://h/mcp/message"},
      {"http://h/mcp", "http://h/mcp/message"},
      {"http://h/sse/", "http://h/sse/message"},
  };
  for (auto [base, url] : fallback) EXPECT_EQ(fallback_message_endpoint(base), url) << base;
  // The replacement runs over the whole URL, so the "/sse" in the query changes along with the one
  // in the path.
  EXPECT_EQ(sse_to_message_url("http://h/sse?x=/sse"), "http://h/message?x=/message");
}

// A field that the block does not state stays nullopt, while "data:" with nothing after it gives
// an empty string; the comparison keeps the two apart.
TEST(SseEvents, FieldsOfOneBlock) {
  struct Case {
    const char* block;
    SseStreamEvent event;
    bool endpoint;
  };
  // Whitespace is treated unevenly: around a field name and before the value it is dropped, after
  // the value it is kept, so "  data  :   v  " yields "v  ". An announcement line is trimmed on
  // both sides and replaces data gathered earlier, as "data: ignored" shows.
  const Case cases[] = {
      {"event: endpoint\ndata: /message?sessionId=abc", {std::nullopt, "endpoint", "/message?sessionId=abc"}, true},
      {"event: endpoint\ndata: /elsewhere", {std::nullopt, "endpoint", "/elsewhere"}, true},
      {"data: {\ndata: }", {std::nullopt, std::nullopt, "{\n}"}, false},
      {"id: 7\r\nevent: message\r\ndata: x\r", {"7", "message", "x"}, false},
      {"  data  :   v  ", {std::nullopt, std::nullopt, "v  "}, false},
      // A bare URL line: its "http:" is no field, the announcement is data.
      {"http://127.0.0.1:1/message?sessionId=abc",
       {std::nullopt, std::nullopt, "http://127.0.0.1:1/message?sessionId=abc"},
       true},
      {"data: ignored\n  /message?sessionId=z  ", {std::nullopt, std::nullopt, "/message?sessionId=z"}, true},
      {": comment\nretry: 10\nevent: ping", {std::nullopt, "ping", std::nullopt}, false},
      {"data:", {std::nullopt, std::nullopt, ""}, false},
      // An answer that echoes both words is no announcement.
      {"event: message\ndata: {\"id\":1,\"result\":\"message?sessionId=1\"}",
       {std::nullopt, "message", "{\"id\":1,\"result\":\"message?sessionId=1\"}"},
       false},
      {"data: /message?sessionId=1", {std::nullopt, std::nullopt, "/message?sessionId=1"}, true},
  };
  // The classification is checked on the parsed event rather than the raw block, because
  // is_endpoint_event judges by the type and data that parse_sse_block has worked out.
  for (const Case& c : cases) {
    SseStreamEvent e = parse_sse_block(c.block);
    EXPECT_EQ(e, c.event) << c.block;
    EXPECT_EQ(is_endpoint_event(e), c.endpoint) << c.block;
  }
}

// The same reader is fed throughout, so each step depends on what the one before left in the
// buffer. After the first feed "data: c" is still buffered, and the two single line feeds that
// follow complete it.
TEST(SseEvents, BlocksEndAtTheFirstDoubleLineFeedWhateverTheReads) {
  SseStreamReader reader;
  std::vector<std::string> out;
  reader.feed("data: a\n\ndata: b\n\ndata: c", out);
  EXPECT_EQ(out, (std::vector<std::string>{"data: a", "data: b"}));
  out.clear();
  reader.feed("\n", out);
  EXPECT_TRUE(out.empty());
  reader.feed("\n", out);
  EXPECT_EQ(out, std::vector<std::string>{"data: c"});
  out.clear();
  // "\r\n\r\n" holds no "\n\n": the block stays open until one comes.
  reader.feed("data: d\r\n\r\n", out);
  EXPECT_TRUE(out.empty());
  // The buffer ends in "\r\n" here, so one more "\n" forms the first "\n\n". What precedes it is
  // the block, carriage returns included: stripping them is left to parse_sse_block.
  reader.feed("\n", out);
  EXPECT_EQ(out, std::vector<std::string>{"data: d\r\n\r"});
  out.clear();
  // A character split between two reads arrives whole; a bad byte is U+FFFD.
  reader.feed("data: \xc3", out);
  // The bytes c3 and a9 together are one character. Decoding each read on its own would turn both
  // halves into U+FFFD; decoding the whole block replaces just the lone ff.
  reader.feed("\xa9 \xff\n\n", out);
  EXPECT_EQ(out, std::vector<std::string>{"data: \xc3\xa9 \xef\xbf\xbd"});
  out.clear();
  reader.feed("data: half", out);
  // Without the reset the rest of the old connection would run into the new one, and the block
  // would read "data: halfdata: new".
  reader.reset();
  reader.feed("data: new\n\n", out);
  EXPECT_EQ(out, std::vector<std::string>{"data: new"});
}

// The token is what remains of the Authorization value after the exact prefix "Bearer ". With
// another scheme, or with "bearer" in lower case, nothing is cut and the whole value is added. The
// separator is "&" when the URL already has a query, otherwise "?". If the scheme, the switch or
// the token is lacking, the URL comes back unchanged.
TEST(SseEvents, TheQueryTokenRidesOnlyOnHttpsStreams) {
  struct Case {
    const char* stream_url;
    std::optional<std::string> authorization;
    bool switch_on;
    const char* url;
  };
  const Case cases[] = {
      {"https://h/sse", "Bearer abc", true, "https://h/sse?access_token=abc"},
      {"https://h/sse?x=1", "Bearer abc", true, "https://h/sse?x=1&access_token=abc"},
      {"https://h/sse", "Token abc", true, "https://h/sse?access_token=Token abc"},
      {"https://h/sse", "bearer abc", true, "https://h/sse?access_token=bearer abc"},
      {"http://h/sse", "Bearer abc", true, "http://h/sse"},
      {"https://h/sse", std::nullopt, true, "https://h/sse"},
      {"https://h/sse", "Bearer abc", false, "https://h/sse"},
  };
  for (const Case& c : cases) {
    SseStreamInputs in;
    in.stream_url = c.stream_url;
    in.authorization = c.authorization;
    in.query_token = c.switch_on;
    EXPECT_EQ(sse_request_url(in), c.url) << c.stream_url;
  }
}

// Below one second the text is in milliseconds. From there on it is in seconds, with a fraction
// only as long as needed: 1500 ms gives "1.5s" and 1005 ms gives "1.005s".
TEST(SseEvents, ShortDurations) {
  EXPECT_EQ(duration_text(30s), "30s");
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(250ms), "250ms");
  EXPECT_EQ(duration_text(1005ms), "1.005s");
}

// A legacy SSE server on 127.0.0.1: GET of a path ending in /sse streams what the test queues,
// POSTs are recorded and may push an answer onto the stream.
class SseStandin {
 public:
  // `has_last_event_id` is kept beside the value because get_header_value returns an empty string
  // for a missing header, which would look the same as a header sent empty.
  struct Get {
    std::string target, last_event_id, authorization;
    bool has_last_event_id = false;
  };
  // The request is copied whole, since httplib's own object is gone by the time a test looks at
  // it.
  struct Post {
    std::string target, body;
    httplib::Headers headers;
  };

  // The port is bound before the thread starts, so `port_` is known to every later reader without
  // a lock. The wait for is_running makes sure that clients, and the stop in the destructor, meet
  // a server that is already up.
  SseStandin() {
    // The pattern takes "/sse" as well as deeper paths such as "/mcp/sse", so a base without the
    // "/sse" ending can be tested against the same server.
    server_.Get(R"(/(.*/)?sse)", [this](const httplib::Request& req, httplib::Response& res) { on_get(req, res); });
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { on_post(req, res); });
    server_.Get("/doc", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(document_.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // `closing_` is set before the server is stopped, so a stream waiting for bytes wakes at once
  // and ends itself by returning false. The handlers use `this`, so the thread must be joined
  // before the members are destroyed.
  ~SseStandin() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Bytes for the open stream (or the next one).
  void send(std::string bytes) {
    // Bytes stay queued until some stream takes them. A test can therefore queue its endpoint
    // event before the client has connected, and what one stream leaves unsent goes to the next.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(bytes));
    changed_.notify_all();
  }
  // dump() without indentation writes no raw line feed (those inside strings are escaped), so one
  // data line holds the whole message and the "\n\n" cannot come early.
  void send_json(const json& message) { send("event: message\ndata: " + message.dump() + "\n\n"); }
  // Ends the open stream once what is queued is written.
  void end_stream() {
    // Call this while a stream is open: on_get clears the flag whenever a new stream begins, so an
    // earlier request to end would be lost.
    std::lock_guard lock(mutex_);
    end_ = true;
    changed_.notify_all();
  }
  // The answers to the next GETs, in order: a status (200 streams) with its
  // headers; later GETs stream.
  void answer_gets(std::vector<std::pair<int, httplib::Headers>> answers) {
    std::lock_guard lock(mutex_);
    get_answers_.assign(answers.begin(), answers.end());
  }
  // What GET /doc answers.
  void serve_document(json document) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
  }
  // Called with each POST's JSON body; what it returns is streamed.
  void on_post_reply(std::function<std::optional<json>(const json&)> reply, int status = 202) {
    // The handler and the status change under one lock, so a POST sees either both old values or
    // both new ones.
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    post_status_ = status;
  }

  // A copy is returned under the lock, so the test can index it while server threads go on
  // recording.
  std::vector<Get> gets() {
    std::lock_guard lock(mutex_);
    return gets_;
  }
  std::vector<Post> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  // `done` runs without `mutex_` held, because the conditions passed in call gets() or posts(),
  // which lock it themselves. The last call after the deadline catches a change that came during
  // the final sleep.
  bool wait_for(std::function<bool()> done, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

 private:
  void on_get(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    gets_.push_back({req.target, req.get_header_value("Last-Event-ID"), req.get_header_value("Authorization"),
                     req.has_header("Last-Event-ID")});
    // Each GET uses up one entry, whatever its status. A 200 entry falls through to the stream
    // below; any other status is answered with its headers and a short text, and no stream is
    // opened.
    if (!get_answers_.empty()) {
      auto [status, headers] = get_answers_.front();
      get_answers_.pop_front();
      if (status != 200) {
        res.status = status;
        for (auto& [k, v] : headers) res.set_header(k, v);
        res.set_content("no stream for you", "text/plain");
        return;
      }
    }
    // An end asked of an earlier stream must not close this one.
    end_ = false;
    // httplib calls the provider again and again until it returns false or the sink is done.
    // Returning true without having written anything simply means that nothing is due yet.
    res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
      std::unique_lock lock(mutex_);
      // The wait is short so that the provider wakes every 50 ms even with nothing queued; the
      // is_writable check below can then notice a client that has gone.
      changed_.wait_for(lock, 50ms, [&] { return closing_ || end_ || !queue_.empty(); });
      if (closing_ || !sink.is_writable()) return false;
      if (!queue_.empty()) {
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released before the network write, so a slow client does not hold up send()
        // or the POST handlers.
        lock.unlock();
        return sink.write(bytes.data(), bytes.size());
      }
      // This is reached only with an empty queue, so bytes queued before end_stream() are written
      // first. sink.done() then finishes the chunked body in the regular way, and the client sees
      // a normal end of the stream.
      if (end_) {
        end_ = false;
        sink.done();
      }
      return true;
    });
  }

  // The handler and the status are copied under the lock and used after it is released. The reply
  // goes out through send_json, which takes `mutex_` again, and a std::mutex locked twice by one
  // thread would deadlock.
  void on_post(const httplib::Request& req, httplib::Response& res) {
    std::function<std::optional<json>(const json&)> reply;
    int status;
    {
      std::lock_guard lock(mutex_);
      posts_.push_back({req.target, req.body, req.headers});
      reply = reply_;
      status = post_status_;
    }
    res.status = status;
    res.set_content(status == 202 ? "Accepted" : "failed", "text/plain");
    // Exceptions are off: a body that is not JSON becomes a discarded value, on which
    // contains("id") is false.
    json body = json::parse(req.body, nullptr, false);
    // The answer is queued before this handler returns, and so before the POST's own response is
    // written. It can reach the client first, which works only because a request is registered
    // before it is POSTed.
    if (reply)
      if (auto answer = reply(body)) send_json(*answer);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the queue, both flags, the recorded requests, the prepared answers and the document.
  // `server_`, `port_` and `thread_` are set up in the constructor and need no lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool end_ = false;
  bool closing_ = false;
  std::deque<std::pair<int, httplib::Headers>> get_answers_;
  std::function<std::optional<json>(const json&)> reply_;
  int post_status_ = 202;
  std::vector<Get> gets_;
  std::vector<Post> posts_;
  json document_;
};

// Answers every request with {"echo": method}; notifications get nothing.
std::optional<json> echo_method(const json& body) {
  // The id is copied back with its JSON type unchanged, as the client matches answers by number
  // and not by text.
  if (!body.contains("id")) return std::nullopt;
  return json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"echo", body["method"]}}}};
}

// The stream thread of one test, stopped and joined at the end of it.
class SseFixture : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("DEBUG", nullptr); }
  // A test may already have stopped its stream, so stop_sse_thread has to accept a second call.
  // Tests that work through HttpMCPConnection leave `state_` null.
  void TearDown() override {
    if (state_) stop_sse_thread(*state_);
  }

  SseState& start(SseStreamInputs in) {
    if (in.stream_url.empty()) in.stream_url = standin_.origin() + "/sse";
    if (in.base_url.empty()) in.base_url = standin_.origin() + "/sse";
    state_ = std::make_shared<SseState>();
    state_->inputs = std::move(in);
    start_sse_thread(state_);
    return *state_;
  }
  // The timeout is 5 s so that a lost answer fails the test soon. `endpoint_wait` keeps its
  // default of 10 s, on which the test without an endpoint relies.
  SseRequestContext context() {
    SseRequestContext c;
    c.base_url = standin_.origin() + "/sse";
    c.timeout = 5s;
    return c;
  }

  testing::EnvGuard env_;
  // Declared before `state_` and so destroyed after it: the server outlives the stream state that
  // talks to it.
  SseStandin standin_;
  std::shared_ptr<SseState> state_;
};

TEST_F(SseFixture, AnEndpointOnAnotherOriginFailsConnectAndIsNeverUsed) {
  const std::string foreign = "http://127.0.0.1:" + std::to_string(standin_.port() + 1) + "/message?sessionId=x";
  standin_.send("event: endpoint\ndata: " + foreign + "\n\n");
  SseState& s = start({});
  auto connected = sse_wait_connected(s, 10s);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message(), "SSE endpoint " + foreign + " is not on the server's origin");
  // A unique_lock is needed because the wait below gives the mutex up while it sleeps; the stream
  // thread needs it to set `ended`.
  std::unique_lock lock(s.mutex);
  EXPECT_FALSE(s.sse_message_endpoint);
  EXPECT_FALSE(s.connection_error) << "connect takes the error out";
  // The error is stored before the transfer is dropped: the thread ends
  // just after.
  EXPECT_TRUE(s.changed.wait_for(lock, 2s, [&] { return s.ended; })) << "the stream of such a server is not read on";
}

// The ids can be followed through the test: "tools/list" takes 1, the notification none, "fails"
// 2, "weird-error" 3 and "bare" 4. That makes five POSTs but only four ids.
TEST_F(SseFixture, RequestsGoToTheAnnouncedEndpointAndTakeTheirAnswersFromTheStream) {
  standin_.on_post_reply([](const json& body) -> std::optional<json> {
    if (!body.contains("id")) return std::nullopt;
    const std::string method = body["method"];
    if (method == "fails") return json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"error", {{"code", -32601}, {"message", "nope"}}}};
    if (method == "bare") return json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"other", 1}};
    if (method == "weird-error") return json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"error", {{"code", "x"}}}};
    return echo_method(body);
  });
  standin_.send("event: endpoint\ndata: /message?sessionId=abc\n\n");
  SseStreamInputs in;
  in.headers = std::map<std::string, std::string>{{"X-Key", "k"}};
  SseState& s = start(in);
  ASSERT_TRUE(sse_wait_connected(s, 10s));
  {
    std::lock_guard lock(s.mutex);
    EXPECT_EQ(s.sse_message_endpoint, standin_.origin() + "/message?sessionId=abc");
  }

  SseRequestContext c = context();
  // The headers are given twice because the stream's GET takes them from the inputs and each POST
  // from its context.
  c.headers = in.headers;
  std::atomic<std::uint32_t> id{0};
  auto listed = sse_send_message(s, c, id, "tools/list", nullptr);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, (json{{"echo", "tools/list"}}));
  EXPECT_EQ(id.load(), 1u);

  // A notification goes without an id and is not awaited.
  auto started = Clock::now();
  auto notified = sse_send_message(s, c, id, "notifications/initialized", nullptr);
  ASSERT_TRUE(notified) << notified.error().message();
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(id.load(), 1u);

  std::optional<RemoteServerError> typed;
  auto failed = sse_send_message(s, c, id, "fails", nullptr, &typed);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->kind_name(), "InvalidResponse");
  EXPECT_EQ(std::get<RemoteServerError::InvalidResponse>(typed->value).message, "MCP Error -32601: nope");
  EXPECT_EQ(remote_error_kind(failed.error()), 3u);
  // The error has a code that is not a number and no message, so the text falls back to -1 and
  // "Unknown error".
  auto weird = sse_send_message(s, c, id, "weird-error", nullptr, &typed);
  EXPECT_EQ(std::get<RemoteServerError::InvalidResponse>(typed->value).message, "MCP Error -1: Unknown error");
  auto bare = sse_send_message(s, c, id, "bare", nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["other"], 1);
  EXPECT_EQ((*bare)["id"], 4);

  auto posts = standin_.posts();
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[0].target, "/message?sessionId=abc");
  EXPECT_EQ(json::parse(posts[0].body), (json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools/list"}, {"params", json::object()}}));
  // The exact text also pins the order of the keys, which the parsed comparison above cannot see.
  // A request without params sends an empty object, while the notification below leaves the member
  // out.
  EXPECT_EQ(posts[0].body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(posts[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  const auto& h = posts[0].headers;
  auto header = [&](const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("MCP-Protocol-Version"), "2025-11-25");
  EXPECT_EQ(header("MCP-Session-Id"), "<none>");
  EXPECT_EQ(header("X-Key"), "k");
  EXPECT_EQ(header("User-Agent"), "<none>");
}

// Every POST here gets status 500, yet "ping" succeeds: the outcome of a request is decided by
// what arrives on the stream.
TEST_F(SseFixture, ThePostsStatusPlaysNoPartAndAnUnansweredRequestTimesOut) {
  standin_.on_post_reply(
      [](const json& body) -> std::optional<json> {
        if (body.value("method", "") == "silent") return std::nullopt;
        return echo_method(body);
      },
      500);
  standin_.send("event: endpoint\ndata: /message?sessionId=abc\n\n");
  SseState& s = start({});
  ASSERT_TRUE(sse_wait_connected(s, 10s));
  SseRequestContext c = context();
  c.protocol_version = "2025-06-18";
  c.session_id = "sess-1";
  // From 41 on, "ping" takes 42 and "silent" takes 43, the id that the late answer below carries.
  std::atomic<std::uint32_t> id{41};
  auto answered = sse_send_message(s, c, id, "ping", nullptr);
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ((*answered)["echo"], "ping");

  c.timeout = 1s;
  std::optional<RemoteServerError> typed;
  auto started = Clock::now();
  auto silent = sse_send_message(s, c, id, "silent", nullptr, &typed);
  ASSERT_FALSE(silent);
  EXPECT_GE(Clock::now() - started, 1s);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->kind_name(), "Timeout");
  EXPECT_EQ(std::get<RemoteServerError::Timeout>(typed->value).message, "SSE request timed out after 1s");
  // The late answer finds no entry.
  standin_.send_json({{"jsonrpc", "2.0"}, {"id", 43}, {"result", {}}});
  // This gives the stream thread time to read the late answer. The map must then be empty, which
  // shows both that the timeout removed its entry and that an unknown id adds none.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(s.mutex);
    EXPECT_TRUE(s.pending_requests.empty());
  }
  auto posts = standin_.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].headers.find("MCP-Protocol-Version")->second, "2025-06-18");
  EXPECT_EQ(posts[0].headers.find("MCP-Session-Id")->second, "sess-1");
}

// Starting from 6, the waiting request has id 7. Each message sent before the real answer
// resembles it in one respect, and had any been accepted, the result would not be "the answer".
TEST_F(SseFixture, AnswersReachTheirWaiterByIdOnly) {
  standin_.send("event: endpoint\ndata: /message?sessionId=abc\n\n");
  SseState& s = start({});
  ASSERT_TRUE(sse_wait_connected(s, 10s));
  SseRequestContext c = context();
  std::atomic<std::uint32_t> id{6};
  std::optional<Result<json>> got;
  std::thread waiter([&] { got = sse_send_message(s, c, id, "tools/list", nullptr); });
  // A request is registered before it is POSTed, so once the POST has been recorded the entry for
  // 7 exists and the messages below meet a waiting request.
  ASSERT_TRUE(standin_.wait_for([&] { return standin_.posts().size() == 1; }, 5s));
  // Text id "7", a server's request and a notification are no answer to 7;
  // the request of the server is answered at the endpoint.
  standin_.send_json({{"jsonrpc", "2.0"}, {"id", "7"}, {"result", "text id"}});
  standin_.send_json({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "roots/list"}});
  standin_.send_json({{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"id", 7}}}});
  standin_.send("data: not json\n\n");
  standin_.send_json({{"jsonrpc", "2.0"}, {"id", 7}, {"result", "the answer"}});
  waiter.join();
  ASSERT_TRUE(got && *got) << (got ? got->error().message() : "no result");
  EXPECT_EQ(**got, "the answer");
  // The second POST is the client's reply to "roots/list". It reuses the server's id 7, which
  // belongs to the server's own numbering, and its list is empty because the inputs name no source
  // of roots.
  ASSERT_TRUE(standin_.wait_for([&] { return standin_.posts().size() == 2; }, 5s));
  EXPECT_EQ(json::parse(standin_.posts()[1].body),
            (json{{"id", 7}, {"jsonrpc", "2.0"}, {"result", {{"roots", json::array()}}}}));
}

// A challenge with bytes outside ASCII counts as absent, both for discovery and in the error. A
// discovery that fails does not change the kind of error: it is still AuthenticationRequired, only
// without `oauth_info`.
TEST_F(SseFixture, A401EndsTheStreamWithWhatDiscoveryFound) {
  struct Case {
    const char* header;
    bool discovery_fails;
    std::optional<std::string> www_authenticate;
  };
  const Case cases[] = {
      {R"(Bearer resource_metadata="http://127.0.0.1/.well-known/oauth-protected-resource")", false,
       R"(Bearer resource_metadata="http://127.0.0.1/.well-known/oauth-protected-resource")"},
      {"Bearer realm=\"caf\xc3\xa9\"", false, std::nullopt},
      {"Bearer", true, "Bearer"},
  };
  for (const Case& c : cases) {
    SseStandin standin;
    standin.answer_gets({{401, {{"WWW-Authenticate", c.header}}}});
    // Both are written on the stream thread and read here without a lock of their own. That is
    // sound because discovery runs before the error is stored, and sse_wait_connected takes that
    // error under the state's mutex.
    std::string seen_base;
    std::optional<std::string> seen_header;
    SseStreamInputs in;
    in.stream_url = standin.origin() + "/sse";
    in.base_url = standin.origin() + "/sse";
    in.server_name = "remote";
    in.discover = [&](std::string_view base, const std::optional<std::string>& header) -> Result<OAuthDiscoveryInfo> {
      seen_base = base;
      seen_header = header;
      if (c.discovery_fails) return fail("no metadata");
      OAuthDiscoveryInfo info;
      info.issuer = "http://issuer";
      return info;
    };
    auto state = std::make_shared<SseState>();
    state->inputs = in;
    start_sse_thread(state);
    std::optional<RemoteServerError> typed;
    auto connected = sse_wait_connected(*state, 10s, &typed);
    ASSERT_FALSE(connected) << c.header;
    EXPECT_EQ(connected.error().message(), "Authentication required for server 'remote'");
    ASSERT_TRUE(typed);
    const auto& required = std::get<RemoteServerError::AuthenticationRequired>(typed->value);
    EXPECT_EQ(required.server_name, "remote");
    EXPECT_EQ(required.www_authenticate, c.www_authenticate) << c.header;
    EXPECT_EQ(seen_header, c.www_authenticate);
    EXPECT_EQ(seen_base, standin.origin() + "/sse");
    if (c.discovery_fails) EXPECT_FALSE(required.oauth_info);
    else EXPECT_EQ(required.oauth_info->issuer, "http://issuer");
    {
      std::lock_guard lock(state->mutex);
      EXPECT_FALSE(state->connection_error) << "connect takes the error out";
    }
    stop_sse_thread(*state);
    EXPECT_EQ(standin.gets().size(), 1u) << "a 401 is not retried";
  }
  // Without a server name the error names "server".
  SseStandin standin;
  // No challenge and no discovery function this time: the 401 alone is enough for the typed error.
  standin.answer_gets({{401, {}}});
  SseStreamInputs in;
  in.stream_url = in.base_url = standin.origin() + "/sse";
  auto state = std::make_shared<SseState>();
  state->inputs = in;
  start_sse_thread(state);
  std::optional<RemoteServerError> typed;
  ASSERT_FALSE(sse_wait_connected(*state, 10s, &typed));
  EXPECT_EQ(std::get<RemoteServerError::AuthenticationRequired>(typed->value).server_name, "server");
  stop_sse_thread(*state);
}

// The first GET gets 500 and the second streams until the test ends it, so the pause is measured
// once after a refused stream and once after a regular end. The limit of 7 s leaves 2 s beyond the
// pause of 5 s.
TEST_F(SseFixture, EveryOtherFailureReconnectsAfterFiveSecondsWithTheLastEventId) {
  standin_.answer_gets({{500, {}}});
  SseStreamInputs in;
  in.headers = std::map<std::string, std::string>{{"Authorization", "Bearer tok"}};
  in.authorization = "Bearer tok";
  in.query_token = true;  // ignored: the stream is not https
  auto started = Clock::now();
  SseState& s = start(in);
  ASSERT_TRUE(standin_.wait_for([&] { return standin_.gets().size() == 2; }, 7s));
  EXPECT_GE(Clock::now() - started, 4900ms);
  standin_.send("id: 41\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n");
  // The endpoint is sent after the event with the id. Since events are handled in order, a
  // successful wait for the endpoint proves that id 41 has been read. This event has no id of its
  // own and leaves the 41 in place, as the third GET shows.
  standin_.send("event: endpoint\ndata: /message?sessionId=q\n\n");
  ASSERT_TRUE(sse_wait_connected(s, 10s));
  auto ended = Clock::now();
  standin_.end_stream();
  ASSERT_TRUE(standin_.wait_for([&] { return standin_.gets().size() == 3; }, 7s));
  EXPECT_GE(Clock::now() - ended, 4900ms);
  auto gets = standin_.gets();
  EXPECT_FALSE(gets[0].has_last_event_id);
  EXPECT_FALSE(gets[1].has_last_event_id);
  EXPECT_EQ(gets[2].last_event_id, "41");
  for (const auto& g : gets) {
    EXPECT_EQ(g.target, "/sse");
    EXPECT_EQ(g.authorization, "Bearer tok");
  }
  // The endpoint survives the reconnection.
  std::lock_guard lock(s.mutex);
  EXPECT_EQ(s.sse_message_endpoint, standin_.origin() + "/message?sessionId=q");
}

// No reply is set, so the request can end only by its timeout of 30 s or by the stop. Finishing
// within 3 s shows that it was the stop.
TEST_F(SseFixture, StoppingTheStreamEndsItsThreadAndClosesWaitingRequests) {
  standin_.send("event: endpoint\ndata: /message?sessionId=abc\n\n");
  SseState& s = start({});
  ASSERT_TRUE(sse_wait_connected(s, 10s));
  std::optional<Result<json>> got;
  std::atomic<std::uint32_t> id{0};
  SseRequestContext c = context();
  c.timeout = 30s;
  std::thread waiter([&] { got = sse_send_message(s, c, id, "tools/list", nullptr); });
  ASSERT_TRUE(standin_.wait_for([&] { return standin_.posts().size() == 1; }, 5s));
  auto started = Clock::now();
  stop_sse_thread(s);
  waiter.join();
  EXPECT_LT(Clock::now() - started, 3s);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message(), "SSE response channel closed");
}

// Two separate waits of 10 s follow each other: the limit given to connect, then the
// `endpoint_wait` of the request. The message then goes to the fallback, where "/sse" of the base
// becomes "/message".
TEST_F(SseFixture, WithoutAnEndpointConnectAndRequestsGoOnAfterTenSeconds) {
  standin_.on_post_reply(echo_method);
  SseState& s = start({});
  auto started = Clock::now();
  ASSERT_TRUE(sse_wait_connected(s, 10s));
  EXPECT_GT(Clock::now() - started, 10s);
  std::atomic<std::uint32_t> id{0};
  started = Clock::now();
  auto answered = sse_send_message(s, context(), id, "tools/list", nullptr);
  EXPECT_GE(Clock::now() - started, 10s);
  ASSERT_TRUE(answered) << answered.error().message();
  ASSERT_EQ(standin_.posts().size(), 1u);
  EXPECT_EQ(standin_.posts()[0].target, "/message");
}

TEST_F(SseFixture, TheLegacyConnectionRefusesAForeignEndpointAndKeepsA401Typed) {
  standin_.send("event: endpoint\ndata: http://localhost:" + std::to_string(standin_.port()) +
                "/message?sessionId=x\n\n");
  {
    HttpMCPConnection c(standin_.origin() + "/sse", HttpTransportMode::Sse);
    auto connected = c.connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), "SSE endpoint http://localhost:" + std::to_string(standin_.port()) +
                                               "/message?sessionId=x is not on the server's origin");
    EXPECT_FALSE(c.last_error());
  }
  SseStandin standin;
  standin.answer_gets({{401, {{"WWW-Authenticate", "Bearer realm=\"mcp\""}}}});
  HttpConnectionOptions options;
  options.server_name = "remote";
  // The base does not end in "/sse", so the stream is opened at "/mcp/sse", as the recorded GET
  // confirms.
  HttpMCPConnection c(standin.origin() + "/mcp", HttpTransportMode::Sse, options);
  auto connected = c.connect();
  ASSERT_FALSE(connected);
  ASSERT_TRUE(c.last_error());
  const auto& required = std::get<RemoteServerError::AuthenticationRequired>(c.last_error()->value);
  EXPECT_EQ(required.server_name, "remote");
  EXPECT_EQ(required.www_authenticate, "Bearer realm=\"mcp\"");
  ASSERT_EQ(standin.gets().size(), 1u);
  EXPECT_EQ(standin.gets()[0].target, "/mcp/sse");
}

TEST_F(SseFixture, A401OnTheStreamRunsTheConnectionsOAuthDiscovery) {
  const std::string challenge = "Bearer resource_metadata=\"" + standin_.origin() + "/doc\"";
  standin_.answer_gets({{401, {{"WWW-Authenticate", challenge}}}});
  standin_.serve_document({{"resource", standin_.origin() + "/sse"},
                           {"authorization_servers",
                            {{{"issuer", "http://auth.test"},
                              {"authorization_endpoint", "http://auth.test/authorize"},
                              {"token_endpoint", "http://auth.test/token"}}}}});
  HttpMCPConnection c(standin_.origin() + "/sse", HttpTransportMode::Sse);
  ASSERT_FALSE(c.connect());
  ASSERT_TRUE(c.last_error());
  const auto& required = std::get<RemoteServerError::AuthenticationRequired>(c.last_error()->value);
  EXPECT_EQ(required.server_name, "server");
  EXPECT_EQ(required.www_authenticate, challenge);
  ASSERT_TRUE(required.oauth_info);
  EXPECT_EQ(required.oauth_info->authorization_endpoint, "http://auth.test/authorize");
  EXPECT_EQ(required.oauth_info->token_endpoint, "http://auth.test/token");
  EXPECT_EQ(required.oauth_info->issuer, "http://auth.test");
}

// Descriptor 2 itself is redirected to a file, which catches what the stream thread writes as
// well. stderr is flushed before each switch so that buffered text lands on the right side.
TEST_F(SseFixture, TheStreamsDiagnosticsNeverShowTheToken) {
  env_.set("DEBUG", "1");
  testing::TempDir dir;
  const auto log = dir.path() / "stderr";
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  {
    // TLS fails on the plain stand-in: the request is still built, and its
    // lines written.
    SseStreamInputs in;
    // An https URL is needed for the query token to be used at all, and thus for the line about it
    // to be written.
    in.stream_url = in.base_url = "https://127.0.0.1:" + std::to_string(standin_.port()) + "/sse";
    in.headers = std::map<std::string, std::string>{{"Authorization", "Bearer sekrit-token"},
                                                    {"X-Api-Key", "sekrit-key"}};
    in.authorization = "Bearer sekrit-token";
    in.query_token = true;
    SseState& s = start(in);
    std::this_thread::sleep_for(500ms);
    // The thread is joined before stderr is restored, so all its lines are in the file.
    stop_sse_thread(s);
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(log);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expected lines are looked for first: they prove that diagnostics were written, without
  // which the absence of "sekrit" would mean nothing.
  EXPECT_NE(text.find("🔍 Using query-param token for SSE: https://127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("   Authorization: ..."), std::string::npos) << text;
  EXPECT_NE(text.find("   X-Api-Key: ..."), std::string::npos) << text;
  EXPECT_EQ(text.find("sekrit"), std::string::npos) << text;
}

// The reference server in its `sse` mode, on a free port of 127.0.0.1.
class EverythingSse : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("DEBUG", nullptr);
    port_ = testing::free_loopback_port();
    pid_ = fork();
    // The child becomes the node process. If execlp fails, _exit ends the child at once, without
    // running the test program's exit handlers or going on with the tests in a second process.
    if (pid_ == 0) {
      ::setenv("PORT", std::to_string(port_).c_str(), 1);
      const std::string script =
          std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
      execlp("node", "node", script.c_str(), "sse", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    // node needs some time to start, so the port is polled for up to 20 s.
    auto until = Clock::now() + 20s;
    while (Clock::now() < until && !listening()) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening()) << "server-everything did not listen on " << port_;
  }
  void TearDown() override {
    // The stream is stopped before the server, so that its thread does not see the connection
    // break and set about reconnecting.
    if (state_) stop_sse_thread(*state_);
    // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
    // signal. waitpid then reaps the child, so the server is gone before the next test starts its
    // own.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A new socket is used for each attempt and closed either way; the probe sends nothing.
  bool listening() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sse"; }

  testing::EnvGuard env_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::shared_ptr<SseState> state_;
};

// The order is that of the protocol: the endpoint must be announced, then "initialize" is
// answered, then the notification is sent, and only after that are tools listed and called.
TEST_F(EverythingSse, HandshakeListingAndToolCallsOverTheStream) {
  state_ = std::make_shared<SseState>();
  state_->inputs.stream_url = sse_stream_url(base());
  state_->inputs.base_url = base();
  start_sse_thread(state_);
  ASSERT_TRUE(sse_wait_connected(*state_, 10s));
  {
    std::lock_guard lock(state_->mutex);
    ASSERT_TRUE(state_->sse_message_endpoint);
    EXPECT_TRUE(state_->sse_message_endpoint->starts_with("http://127.0.0.1:" + std::to_string(port_) +
                                                          "/message?sessionId="))
        << *state_->sse_message_endpoint;
  }
  SseRequestContext c;
  c.base_url = base();
  std::atomic<std::uint32_t> id{0};
  const json params = initialize_params("2025-06-18");
  auto init = sse_send_message(*state_, c, id, "initialize", &params);
  ASSERT_TRUE(init) << init.error().message();
  EXPECT_EQ((*init)["protocolVersion"], "2025-06-18");
  // From here on the POSTs carry the agreed version in their header instead of the default.
  c.protocol_version = "2025-06-18";
  ASSERT_TRUE(sse_send_message(*state_, c, id, "notifications/initialized", nullptr));

  auto tools = sse_send_message(*state_, c, id, "tools/list", nullptr);
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& t : (*tools)["tools"]) names.push_back(t["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get-sum"), names.end());

  const json echo = {{"name", "echo"}, {"arguments", {{"message", "hi"}}}};
  auto echoed = sse_send_message(*state_, c, id, "tools/call", &echo);
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: hi");
  const json sum = {{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}};
  auto summed = sse_send_message(*state_, c, id, "tools/call", &sum);
  ASSERT_TRUE(summed) << summed.error().message();
  EXPECT_EQ((*summed)["content"][0]["text"], "The sum of 2 and 3 is 5.");
}

// The same handshake run through HttpMCPConnection, with a database behind it. The server row must
// exist first, because the agreed version is stored under its id and read back by it.
TEST_F(EverythingSse, TheConnectionHandshakesSavesItsVersionAndFillsItsCatalogues) {
  testing::TempDir dir;
  auto opened = db::Database::new_((dir.path() / "orv-core.db").string());
  ASSERT_TRUE(opened) << opened.error().chain();
  std::shared_ptr<db::Database> database = *opened;
  auto id = database->upsert_server("everything-sse", db::MCPConnectionType::HTTP{base(), std::nullopt, "sse"},
                                    std::nullopt);
  ASSERT_TRUE(id) << id.error().chain();
  HttpConnectionOptions options;
  options.server_id = *id;
  options.server_name = "everything-sse";
  options.database = database;
  {
    HttpMCPConnection c(base(), transport_mode_for(std::string("sse"), base()), options);
    ASSERT_TRUE(c.connect());
    auto init = c.initialize();
    ASSERT_TRUE(init) << init.error().message();
    EXPECT_TRUE(c.is_connected());
    ASSERT_TRUE(c.send_notification());
    // Only requests take ids: initialize was 1, the notification none.
    EXPECT_EQ(c.request_id(), 1u);
    EXPECT_EQ(c.protocol_version(), "2025-06-18");
    EXPECT_EQ(database->server_protocol_version(*id).value(), "2025-06-18");

    auto tools = c.list_tools();
    ASSERT_TRUE(tools) << tools.error().message();
    auto has = [&](std::string_view name) {
      return std::any_of(tools->begin(), tools->end(), [&](const Tool& t) { return t.name == name; });
    };
    EXPECT_TRUE(has("echo"));
    EXPECT_TRUE(has("get-sum"));
    auto echoed = c.call_tool("echo", json{{"message", "over the stream"}});
    ASSERT_TRUE(echoed) << echoed.error().message();
    EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: over the stream");
    auto summed = c.call_tool("get-sum", json{{"a", 20}, {"b", 22}});
    ASSERT_TRUE(summed) << summed.error().message();
    EXPECT_EQ((*summed)["content"][0]["text"], "The sum of 20 and 22 is 42.");
    auto resources = c.list_resources();
    ASSERT_TRUE(resources) << resources.error().message();
    EXPECT_FALSE(resources->empty());
    auto prompts = c.list_prompts();
    ASSERT_TRUE(prompts) << prompts.error().message();
    EXPECT_FALSE(prompts->empty());
  }
  // The released connection's thread is gone with it: a new one on the
  // same server starts afresh.
  HttpMCPConnection again(base(), HttpTransportMode::Sse, options);
  ASSERT_TRUE(again.connect());
  ASSERT_TRUE(again.initialize());
}

}  // namespace
}  // namespace orv::mcp_client
