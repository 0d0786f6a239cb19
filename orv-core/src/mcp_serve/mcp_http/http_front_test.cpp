// The HTTP front on a real loopback port with raw sockets: the whole-request
// deadline whatever the trickle, keep-alive and its bound, the bodies it
// frames, and the room a new connection takes at the per-peer bound.
#include "mcp_http/http_front.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace orv::mcp_http {
namespace {

using namespace std::chrono_literals;
using orv::testing::closed_by_peer;
using orv::testing::connect_loopback;
using orv::testing::read_until_closed;
using orv::testing::send_all;

// Answers with what it got: the method, the body and whether it was past
// the limit.
std::unique_ptr<HttpFront> echo_front(std::size_t max_body = 1024, std::size_t max_drain = 4096) {
  FrontOptions options;
  options.workers = 4;
  options.max_body = max_body;
  options.max_drain = max_drain;
  options.handler = [](const httplib::Request& req, bool over, httplib::Response& res) {
    res.status = 200;
    res.set_content(req.method + " " + req.path + " " + (over ? "over" : req.body), "text/plain");
  };
  auto front = HttpFront::start(std::move(options));
  EXPECT_TRUE(front) << front.error().chain();
  return front ? std::move(*front) : nullptr;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HttpFront, AWholeRequestMustArriveWithinFiveSeconds) {
  auto front = echo_front();
  ASSERT_TRUE(front);
  const auto started = std::chrono::steady_clock::now();
  const int silent = connect_loopback(front->port());
  const int trickle = connect_loopback(front->port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(trickle, 0);
  // A byte every half second: each one would reset a per-read timeout.
  auto trickled = std::async(std::launch::async, [&] {
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    if (!send_all(trickle, head)) return std::chrono::steady_clock::now() - started;
    for (int i = 0; i < 30; ++i) {
      if (closed_by_peer(trickle, 500ms)) break;
      if (!send_all(trickle, "a")) break;
    }
    return std::chrono::steady_clock::now() - started;
  });
  // Meanwhile a prompt client is answered at once.
  const int prompt = connect_loopback(front->port());
  ASSERT_TRUE(send_all(prompt, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(read_until_closed(prompt, 1s).find("GET /x "), std::string::npos);
  ::close(prompt);

  EXPECT_TRUE(closed_by_peer(silent, 7s));
  const auto silent_took = std::chrono::steady_clock::now() - started;
  const auto trickle_took = trickled.get();
  for (const auto took : {silent_took, trickle_took}) {
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 6500ms);
  }
  ::close(silent);
  ::close(trickle);
}

TEST(HttpFront, KeepAliveForFiveRequestsWithTheirBodies) {
  auto front = echo_front();
  ASSERT_TRUE(front);
  const int fd = connect_loopback(front->port());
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
  ASSERT_TRUE(send_all(fd, requests));
  const std::string replies = read_until_closed(fd, 5s);
  ::close(fd);
  for (const char* body : {"GET /one ", "POST /two hello", "POST /three abcde", "POST /four ok",
                           "GET /five "})
    EXPECT_NE(replies.find(body), std::string::npos) << body << "\n" << replies;
  EXPECT_EQ(replies.find("/six"), std::string::npos);
  EXPECT_EQ(count(replies, "HTTP/1.1 100 Continue\r\n\r\n"), 1u);
  EXPECT_EQ(count(replies, "HTTP/1.1 200 OK\r\n"), 5u);
  EXPECT_EQ(count(replies, "Keep-Alive: timeout=5, max=5\r\n"), 4u);
  EXPECT_EQ(count(replies, "Connection: close\r\n"), 1u);
  EXPECT_NE(replies.find("Content-Length: 15\r\n"), std::string::npos);  // "POST /two hello"

  // An idle kept-alive connection is closed after five seconds.
  const int idle = connect_loopback(front->port());
  ASSERT_TRUE(send_all(idle, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  pollfd reply{idle, POLLIN, 0};
  ASSERT_EQ(::poll(&reply, 1, 2000), 1);
  char buf[4096];
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_by_peer(idle, 7s));
  const auto idle_for = std::chrono::steady_clock::now() - answered;
  EXPECT_GE(idle_for, 4500ms);
  EXPECT_LE(idle_for, 6500ms);
  ::close(idle);
}

TEST(HttpFront, BodiesPastTheLimit) {
  auto front = echo_front(16, 32);
  ASSERT_TRUE(front);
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
    const int fd = connect_loopback(front->port());
    ASSERT_TRUE(send_all(fd, "POST /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + c.body_part));
    const std::string reply = read_until_closed(fd, 3s);
    ::close(fd);
    if (c.expect.empty())
      EXPECT_EQ(reply, "") << c.body_part;
    else
      EXPECT_NE(reply.find(c.expect), std::string::npos) << c.body_part << "\n" << reply;
  }
}

TEST(HttpFront, ANewConnectionTakesTheOldestWaitingPlaceOfItsPeer) {
  auto front = echo_front();
  ASSERT_TRUE(front);
  std::vector<int> waiting;
  for (int i = 0; i < 256; ++i) {
    waiting.push_back(connect_loopback(front->port()));
    ASSERT_GE(waiting.back(), 0);
    if (i == 0) std::this_thread::sleep_for(50ms);  // the first is the oldest
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(closed_by_peer(waiting[0], 10ms));
  const int late = connect_loopback(front->port());
  ASSERT_TRUE(send_all(late, "GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(read_until_closed(late, 2s).find("GET /late "), std::string::npos);
  ::close(late);
  EXPECT_TRUE(closed_by_peer(waiting[0], 1s));
  EXPECT_FALSE(closed_by_peer(waiting[1], 10ms));
  for (int fd : waiting) ::close(fd);
}

}  // namespace
}  // namespace orv::mcp_http
