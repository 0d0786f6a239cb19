// The server on a real loopback port with raw sockets: the whole-request
// deadline whatever the trickle, keep-alive and its bound, the bodies it
// frames, the requests it refuses, the bytes of its replies, stopping with
// connections open, and the room a new connection takes at the per-peer
// bound.
#include "net/http_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace orv::net {
namespace {

using namespace std::chrono_literals;
using orv::testing::closed_by_peer;
using orv::testing::connect_loopback;
using orv::testing::read_until_closed;
using orv::testing::read_for;
using orv::testing::send_all;

// One request on a connection of its own; the bytes until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  // Gives text that no expected reply matches, so a connection that could not be made shows up as
  // a failed comparison in the caller.
  const int fd = connect_loopback(port);
  if (fd < 0 || !send_all(fd, request)) return "no connection";
  // Reads to the end of the connection rather than parsing a length, so callers send requests
  // after which the server closes: "Connection: close", HTTP/1.0, or one that it refuses.
  std::string reply = read_until_closed(fd, 3s);
  ::close(fd);
  return reply;
}

// Answers with what it got: the method, the body and whether it was past
// the limit.
std::unique_ptr<HttpServer> echo_server(std::size_t max_body = 1024, std::size_t max_drain = 4096) {
  ServerOptions options;
  options.workers = 4;
  options.max_body = max_body;
  options.max_drain = max_drain;
  options.handler = [](const Request& req, bool over, Response& res) {
    res.status = 200;
    // The body is empty when the limit was passed, so the word "over" stands in for it. A GET
    // without a body still ends in the separating space, which is why the tests look for "GET /x "
    // with the space.
    res.set_content(req.method + " " + req.path + " " + (over ? "over" : req.body), "text/plain");
  };
  auto server = HttpServer::start(std::move(options));
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function has
  // one to return. A failed start gives nullptr, which each caller must check before use.
  EXPECT_TRUE(server) << server.error().chain();
  return server ? std::move(*server) : nullptr;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Resumes one byte past the last match, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two clients never finish a request, one silent and one trickling, and both must be dropped about
// five seconds after the start, while a third is served between them.
TEST(HttpServer, AWholeRequestMustArriveWithinFiveSeconds) {
  auto server = echo_server();
  ASSERT_TRUE(server);
  // Taken before either connect, so both measured times include the whole life of the connection
  // and the lower bound below stays fair.
  const auto started = std::chrono::steady_clock::now();
  const int silent = connect_loopback(server->port());
  const int trickle = connect_loopback(server->port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(trickle, 0);
  // A byte every half second: each one would reset a per-read timeout.
  auto trickled = std::async(std::launch::async, [&] {
    // Stops inside a header value, with no line end after it. Each "a" sent later only lengthens
    // that value, so the request stays incomplete however many arrive.
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    if (!send_all(trickle, head)) return std::chrono::steady_clock::now() - started;
    // Thirty rounds of half a second are 15 seconds, well past the 6.5 allowed below. A server
    // that never closes therefore fails the time check instead of hanging the test.
    for (int i = 0; i < 30; ++i) {
      if (closed_by_peer(trickle, 500ms)) break;
      if (!send_all(trickle, "a")) break;
    }
    return std::chrono::steady_clock::now() - started;
  });
  // Meanwhile a prompt client is answered at once.
  const int prompt = connect_loopback(server->port());
  ASSERT_TRUE(send_all(prompt, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  // One second is far below the five-second deadline, so this fails if the prompt client has to
  // wait for the other two to be dropped.
  EXPECT_NE(read_until_closed(prompt, 1s).find("GET /x "), std::string::npos);
  ::close(prompt);

  EXPECT_TRUE(closed_by_peer(silent, 7s));
  const auto silent_took = std::chrono::steady_clock::now() - started;
  // Also waits for the trickling task to end, which must come before its descriptor is closed
  // below, or the task could use a number that has been closed or reused.
  const auto trickle_took = trickled.get();
  for (const auto took : {silent_took, trickle_took}) {
    // Half a second of slack on either side of five seconds, for scheduling and for the
    // half-second steps of the trickle.
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 6500ms);
  }
  ::close(silent);
  ::close(trickle);
}

TEST(HttpServer, KeepAliveForFiveRequestsWithTheirBodies) {
  auto server = echo_server();
  ASSERT_TRUE(server);
  const int fd = connect_loopback(server->port());
  ASSERT_GE(fd, 0);
  // Pipelined: a plain GET, a Content-Length body, a chunked body with an
  // extension and a trailer, a body behind "Expect: 100-continue", and a
  // fifth request, after which the connection closes.
  const std::string requests =
      "GET /one?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
      "POST /three HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n"
      "POST /four HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok"
      "GET /five HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /six HTTP/1.1\r\nHost: h\r\n\r\n";
  // All six requests go out at once, so the server has to keep the bytes that follow one request
  // and start the next from them. The sixth is there to be ignored.
  ASSERT_TRUE(send_all(fd, requests));
  const std::string replies = read_until_closed(fd, 5s);
  ::close(fd);
  // "/one" without "?x=1" shows that the path drops the query, and "abcde" that the chunks "abc"
  // and "de" are joined without the extension or the trailer.
  for (const char* body : {"GET /one ", "POST /two hello", "POST /three abcde", "POST /four ok",
                           "GET /five "})
    EXPECT_NE(replies.find(body), std::string::npos) << body << "\n" << replies;
  EXPECT_EQ(replies.find("/six"), std::string::npos);
  // Only the fourth request sends "Expect", so a second interim reply would mean that the server
  // sends it unasked.
  EXPECT_EQ(count(replies, "HTTP/1.1 100 Continue\r\n\r\n"), 1u);
  EXPECT_EQ(count(replies, "HTTP/1.1 200 OK\r\n"), 5u);
  // Replies one to four announce keep-alive, each with the same max=5 and not a falling count; the
  // fifth says "Connection: close" instead.
  EXPECT_EQ(count(replies, "Keep-Alive: timeout=5, max=5\r\n"), 4u);
  EXPECT_EQ(count(replies, "Connection: close\r\n"), 1u);
  EXPECT_NE(replies.find("Content-Length: 15\r\n"), std::string::npos);  // "POST /two hello"

  // An idle kept-alive connection is closed after five seconds.
  const int idle = connect_loopback(server->port());
  ASSERT_TRUE(send_all(idle, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  pollfd reply{idle, POLLIN, 0};
  ASSERT_EQ(::poll(&reply, 1, 2000), 1);
  char buf[4096];
  // Takes the reply off the socket first, so that what follows on this connection is the close
  // alone. The idle time is measured from here, not from the connect.
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_by_peer(idle, 7s));
  const auto idle_for = std::chrono::steady_clock::now() - answered;
  EXPECT_GE(idle_for, 4500ms);
  EXPECT_LE(idle_for, 6500ms);
  ::close(idle);
}

TEST(HttpServer, BodiesPastTheLimit) {
  // Keeps up to 16 bytes and drops up to 32 more, so the edges are 16 (kept), 17 and 48 (answered
  // as over) and 49 (413 from the announced length alone). The chunk size "40" is hex for 64
  // bytes, past 48 with no length announced beforehand, so that client is cut off.
  auto server = echo_server(16, 32);
  ASSERT_TRUE(server);
  const struct {
    std::string body_part;  // after the request line
    std::string expect;     // in the reply; empty: cut off without one
  } cases[] = {
      {"Content-Length: 16\r\n\r\n" + std::string(16, 'x'), "POST /b " + std::string(16, 'x')},
      {"Content-Length: 17\r\n\r\n" + std::string(17, 'x'), "POST /b over"},
      {"Content-Length: 48\r\n\r\n" + std::string(48, 'x'), "POST /b over"},
      {"Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'x') + "\r\n0\r\n\r\n", ""},
      {"Content-Length: 49\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n"},
      {"Content-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    const int fd = connect_loopback(server->port());
    // The fixed part ends inside the header block, since each case supplies its own framing
    // header, the blank line and then the body.
    ASSERT_TRUE(send_all(fd, "POST /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + c.body_part));
    const std::string reply = read_until_closed(fd, 3s);
    ::close(fd);
    // Needs an exact comparison of its own: searching for an empty string succeeds in any reply,
    // so the other branch would pass whatever came back.
    if (c.expect.empty())
      EXPECT_EQ(reply, "") << c.body_part;
    else
      EXPECT_NE(reply.find(c.expect), std::string::npos) << c.body_part << "\n" << reply;
  }
}

// Fills the bound of 256 connections for one peer, which all loopback clients here share, then
// checks that the 257th is served and that only the oldest gives way.
TEST(HttpServer, ANewConnectionTakesTheOldestWaitingPlaceOfItsPeer) {
  auto server = echo_server();
  ASSERT_TRUE(server);
  std::vector<int> waiting;
  for (int i = 0; i < 256; ++i) {
    waiting.push_back(connect_loopback(server->port()));
    ASSERT_GE(waiting.back(), 0);
    if (i == 0) std::this_thread::sleep_for(50ms);  // the first is the oldest
  }
  // Lets the server accept the whole batch, yet stays far below the five-second deadline, so that
  // a close seen later comes from the lost place and not from a timeout.
  std::this_thread::sleep_for(300ms);
  // Still open with exactly 256 connections: the bound itself is allowed, and only going past it
  // costs a place.
  EXPECT_FALSE(closed_by_peer(waiting[0], 10ms));
  const int late = connect_loopback(server->port());
  ASSERT_TRUE(send_all(late, "GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(read_until_closed(late, 2s).find("GET /late "), std::string::npos);
  ::close(late);
  EXPECT_TRUE(closed_by_peer(waiting[0], 1s));
  // The second oldest keeps its place, so one newcomer displaces one connection and no more.
  EXPECT_FALSE(closed_by_peer(waiting[1], 10ms));
  for (int fd : waiting) ::close(fd);
}

TEST(HttpServer, DecodesThePercentEscapesOfThePath) {
  // "%6D" and "%70" are "m" and "p", which gives "/mcp". "%u00e9" becomes two UTF-8 bytes and
  // "%u20AC" three, while "%uD800" is a lone surrogate with no UTF-8 form and vanishes. Escapes
  // that are cut short or not hex stay as written.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/a%20b", "/a b"},       {"/%6Dc%70", "/mcp"},   {"/a+b", "/a+b"},
      {"/100%", "/100%"},       {"/%zz%4", "/%zz%4"},   {"/%u00e9", "/\xc3\xa9"},
      {"/%u20AC", "/\xe2\x82\xac"}, {"/%uD800x", "/x"}, {"/%u12", "/%u12"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_path(c.in), c.out) << c.in;
}

TEST(HttpServer, HeaderNamesMatchWithoutCase) {
  Request req;
  // Both spellings are equal keys to the multimap, which keeps equal keys in the order of
  // insertion, so the lookup below must give "a".
  req.headers.emplace("content-TYPE", "a");
  req.headers.emplace("Content-Type", "b");
  EXPECT_TRUE(req.has_header("Content-Type"));
  EXPECT_EQ(req.get_header_value("CONTENT-type"), "a");
  EXPECT_EQ(req.get_header_value("Accept"), "");

  Response res;
  // Written out as it is, this value would end its line and start a second header; the whole field
  // is left out, not just the part after the line break.
  res.set_header("X-Bad", "a\r\nInjected: 1");
  EXPECT_FALSE(res.has_header("X-Bad"));
  res.set_content("one", "text/plain");
  // The second call must replace the first one's type as well as its body, or the reply would
  // carry two Content-Type fields.
  res.set_content("{}", "application/json");
  EXPECT_EQ(res.headers.count("content-type"), 1u);
  EXPECT_EQ(res.headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(res.body, "{}");
}

TEST(HttpServer, TheBytesOfAReply) {
  ServerOptions options;
  options.workers = 2;
  options.handler = [](const Request& req, bool, Response& res) {
    // One path for each outcome: a throw gives 500, returning without a status leaves the default
    // 404, and the others give 202, with a body only for "/text".
    if (req.path == "/throw") throw std::runtime_error("boom");
    if (req.path == "/unset") return;
    res.status = 202;
    // Set before "Allow" on purpose: the expected replies list it last, so the order comes from
    // the names and not from the calls.
    res.set_header("x-zeta", "z");
    res.set_header("Allow", "POST");
    if (req.path == "/text") res.body = "hi";
  };
  auto server = HttpServer::start(std::move(options));
  ASSERT_TRUE(server) << server.error().chain();
  const std::uint16_t port = (*server)->port();
  const struct {
    std::string request, reply;
  } cases[] = {
      // Headers in the order of their names, whatever their case; a body
      // without a type is plain text.
      {"GET /text HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 202 Accepted\r\nAllow: POST\r\nConnection: close\r\nContent-Length: 2\r\n"
       "Content-Type: text/plain\r\nx-zeta: z\r\n\r\nhi"},
      {"HEAD /text HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 202 Accepted\r\nAccept-Ranges: bytes\r\nAllow: POST\r\nConnection: close\r\n"
       "Content-Length: 2\r\nContent-Type: text/plain\r\nx-zeta: z\r\n\r\n"},
      {"GET /throw HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"GET /unset HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      // HTTP/1.0 closes after its reply unless it asks to be kept.
      {"GET /none HTTP/1.0\r\n\r\n",
       "HTTP/1.1 202 Accepted\r\nAllow: POST\r\nConnection: close\r\nContent-Length: 0\r\n"
       "x-zeta: z\r\n\r\n"},
  };
  // Compares the whole reply, so a stray or missing byte fails. For HEAD this means the length of
  // the body, 2, is announced but "hi" is not sent.
  for (const auto& c : cases) EXPECT_EQ(exchange(port, c.request), c.reply) << c.request;

  const int kept = connect_loopback(port);
  ASSERT_TRUE(send_all(kept, "GET /none HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
  bool closed = false;
  // A kept connection has no end to read up to, so this reads for a fixed time and notes whether a
  // close came within it.
  const std::string reply = read_for(kept, 500ms, closed);
  EXPECT_NE(reply.find("Keep-Alive: timeout=5, max=5\r\n"), std::string::npos) << reply;
  EXPECT_FALSE(closed);
  ::close(kept);
}

TEST(HttpServer, RequestsItRefuses) {
  auto server = echo_server();
  ASSERT_TRUE(server);
  const std::string bad = "HTTP/1.1 400 Bad Request\r\n";
  // The long targets sit on the edge: "/" and 8191 letters make exactly 8192 bytes, which is
  // accepted, and one more letter gives 414. The padded header is 66560 bytes, past the 65536
  // allowed, and never reaches a blank line.
  const struct {
    std::string request;
    std::string status;  // the start of the reply
  } cases[] = {
      {"GET /x\r\nHost: h\r\n\r\n", bad},
      {"GET  /x HTTP/1.1\r\nHost: h\r\n\r\n", bad},
      {"GET /x HTTP/1.1 extra\r\nHost: h\r\n\r\n", bad},
      {"GET /x HTTP/2.0\r\nHost: h\r\n\r\n", bad},
      {"BREW /x HTTP/1.1\r\nHost: h\r\n\r\n", bad},
      {"\r\n\r\n", bad},
      // A header block that does not end within 64 KiB.
      {"GET /x HTTP/1.1\r\nX-Pad: " + std::string(65 << 10, 'a'), bad},
      // The target: 8 KiB at most.
      {"GET /" + std::string(8191, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"GET /" + std::string(8192, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\n"},
      // Header names without case, framing included.
      {"POST /b HTTP/1.1\r\ncontent-length: 2\r\nCONNECTION: close\r\n\r\nok",
       "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange(server->port(), c.request);
    // Only the status line is compared, and the request is cut to 60 characters so that a failure
    // does not print kilobytes of padding.
    EXPECT_TRUE(reply.starts_with(c.status)) << c.request.substr(0, 60) << "\n" << reply;
  }
  // Still serving.
  EXPECT_NE(exchange(server->port(), "GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n").find("GET /ok "),
            std::string::npos);
}

TEST(HttpServer, StopsWithConnectionsOpenAndRequestsRunning) {
  // Atomic because the handler changes both on worker threads while the test thread reads them.
  std::atomic<int> running{0};
  std::atomic<bool> finished{false};
  ServerOptions options;
  options.workers = 2;
  options.max_body = 1024;
  options.handler = [&](const Request& req, bool, Response& res) {
    if (req.path == "/slow") {
      // Counts starts and is never lowered, so the first slow request brings it to 1 and the later
      // one to 2.
      ++running;
      std::this_thread::sleep_for(300ms);
      finished = true;
    }
    res.status = 200;
  };
  auto started = HttpServer::start(std::move(options));
  ASSERT_TRUE(started) << started.error().chain();
  auto server = std::move(*started);
  auto running_reaches = [&](int n) {
    // Polls for at most 400 times 5 ms, about two seconds, so a handler that never starts fails
    // the test rather than blocking it.
    for (int i = 0; i < 400 && running < n; ++i) std::this_thread::sleep_for(5ms);
    return running >= n;
  };

  // A client that leaves while its request runs costs the others nothing.
  const int gone = connect_loopback(server->port());
  ASSERT_TRUE(send_all(gone, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(running_reaches(1));
  ::close(gone);
  // Longer than the handler's 300 ms, so its reply has already met the closed connection when the
  // next request checks that the server still works.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(exchange(server->port(), "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 200 OK\r\n"));

  // Open at the stop: one idle after a reply, one halfway through a
  // request, one whose request is running.
  const int idle = connect_loopback(server->port());
  ASSERT_TRUE(send_all(idle, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
  bool closed = false;
  ASSERT_TRUE(read_for(idle, 1s, closed).starts_with("HTTP/1.1 200 OK\r\n"));
  const int partial = connect_loopback(server->port());
  // Announces ten bytes and sends three, which leaves the request waiting for its body when the
  // server stops.
  ASSERT_TRUE(send_all(partial, "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
  // The first slow request set this to true and is over by now; without the reset the check after
  // stop() would pass on that old value.
  finished = false;
  const int busy = connect_loopback(server->port());
  ASSERT_TRUE(send_all(busy, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(running_reaches(2));

  // wait() blocks until the stop, so it needs a thread of its own; the short sleep after it lets
  // it get there before stop() is called.
  auto waited = std::async(std::launch::async, [&] { return server->wait(); });
  std::this_thread::sleep_for(50ms);
  const auto stopping = std::chrono::steady_clock::now();
  server->stop();
  const auto took = std::chrono::steady_clock::now() - stopping;
  // Leaves room for the 300 ms handler but not for the five-second deadlines of the idle and the
  // partial connection, which stop() must not sit out.
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(finished);  // stop() waited for the running request
  // Checked with a limit before get(), which would wait without one. The true status then says
  // that wait() ended by stop() and not by a failure of the listening socket.
  ASSERT_EQ(waited.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  for (const auto& [fd, name] : {std::pair{idle, "idle"}, {partial, "partial"}, {busy, "busy"}}) {
    EXPECT_TRUE(closed_by_peer(fd, 100ms)) << name;
    ::close(fd);
  }
  // The listening socket is gone as well, so a new connect must fail.
  EXPECT_LT(connect_loopback(server->port()), 0);
}

}  // namespace
}  // namespace orv::net
