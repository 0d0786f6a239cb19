#include "net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/scoped_env.h"

namespace orv::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback server with the routes the cases below need.
class Peer {
 public:
  Peer() {
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Answer", "  forty-two ");
      res.set_content("hello " + req.get_header_value("X-Name"), "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body + "|" + req.get_header_value("X-Kind"), "text/plain");
    });
    // The request's header fields, one "name: value" line each.
    server_.Post("/fields", [](const httplib::Request& req, httplib::Response& res) {
      std::string lines;
      for (const auto& [name, value] : req.headers)
        if (name.rfind("REMOTE_", 0) != 0 && name.rfind("LOCAL_", 0) != 0) lines += name + ": " + value + "\n";
      res.set_content(lines, "text/plain");
    });
    server_.Delete("/thing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      nap(3s);
      res.set_content("late", "text/plain");
    });
    server_.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'x'), "text/plain");
    });
    server_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 10; ++i) sink.write(std::string(100, 'y').data(), 100);
        sink.done();
        return true;
      });
    });
    // The headers, then nothing for a long while.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        nap(5s);
        sink.write("late", 4);
        sink.done();
        return true;
      });
    });
    // A chunk every 50 ms for ten seconds.
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 200 && !closing_; ++i) {
          if (!sink.write("data: tick\n\n", 12)) return false;
          std::this_thread::sleep_for(50ms);
        }
        sink.done();
        return true;
      });
    });
    server_.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
    server_.Get("/to", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Where", "to");
      res.set_content("arrived", "text/plain");
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Peer() {
    closing_ = true;
    server_.stop();
    thread_.join();
  }
  // Sleeps `d`, or less when the peer is going away.
  void nap(std::chrono::milliseconds d) {
    for (auto end = Clock::now() + d; Clock::now() < end && !closing_;) std::this_thread::sleep_for(20ms);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::atomic<bool> closing_{false};
  int port_ = 0;
  std::thread thread_;
};

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(HttpClient, GivesStatusHeadersAndBodyAndSendsTheRequestAsAsked) {
  Peer peer;
  HttpRequest hello = get(peer.url("/hello"));
  hello.headers = {{"X-Name", "orv"}};
  const HttpResponse got = http_send(hello, {});
  ASSERT_TRUE(got.ok()) << got.message;
  EXPECT_EQ(got.status(), 201);
  EXPECT_EQ(got.body, "hello orv");
  // Names compared without case, values trimmed.
  EXPECT_EQ(got.head.header("x-answer"), "forty-two");
  EXPECT_EQ(got.head.header("X-Missing"), std::nullopt);
  EXPECT_EQ(got.reason, "No error");

  HttpRequest post;
  post.method = "POST";
  post.url = peer.url("/echo");
  post.body = std::string(100, 'b');
  post.headers = {{"X-Kind", "plain"}};
  post.no_expect_continue = true;
  const HttpResponse echoed = http_send(post, {});
  ASSERT_TRUE(echoed.ok()) << echoed.message;
  EXPECT_EQ(echoed.status(), 200);
  EXPECT_EQ(echoed.body, std::string(100, 'b') + "|plain");

  HttpRequest del = get(peer.url("/thing"));
  del.method = "DELETE";
  EXPECT_EQ(http_send(del, {}).status(), 204);
}

TEST(HttpClient, OnlyGivenHeadersLeavesOutTheClientsOwnDefaults) {
  Peer peer;
  const auto fields = [&](bool only, HttpHeaders headers) {
    HttpRequest post;
    post.method = "POST";
    post.url = peer.url("/fields");
    post.body = "{\"a\":1}";
    post.headers = std::move(headers);
    post.only_given_headers = only;
    const HttpResponse got = http_send(post, {});
    EXPECT_TRUE(got.ok()) << got.message;
    return got.body;
  };
  const std::string plain = fields(false, {});
  EXPECT_NE(plain.find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Accept: */*\n"), std::string::npos) << plain;

  const std::string exact = fields(true, {{"X-Token", "t"}});
  EXPECT_EQ(exact.find("Content-Type"), std::string::npos) << exact;
  EXPECT_EQ(exact.find("Accept"), std::string::npos) << exact;
  EXPECT_NE(exact.find("X-Token: t\n"), std::string::npos) << exact;
  EXPECT_NE(exact.find("Content-Length: 7\n"), std::string::npos) << exact;

  // Named by the caller (in any case), they are sent as given.
  const std::string named = fields(true, {{"content-type", "application/json"}, {"ACCEPT", "text/plain"}});
  EXPECT_EQ(named, "ACCEPT: text/plain\nContent-Length: 7\ncontent-type: application/json\nHost: " +
                       peer.url("").substr(7) + "\n");
}

TEST(HttpClient, RefusesAHeaderThatWouldBreakTheRequest) {
  Peer peer;
  struct Case {
    std::string name, value, message;
  };
  const std::vector<Case> cases = {
      {"X-Bad", "a\r\nX-Smuggled: 1", R"(invalid request header "X-Bad")"},
      {"X-Bad\n", "a", R"(invalid request header "X-Bad\n")"},
      {"X:Colon", "a", R"(invalid request header "X:Colon")"},
      {"", "a", R"(invalid request header "")"},
      {"X-Nul", std::string("a\0b", 3), R"(invalid request header "X-Nul")"},
  };
  for (const auto& c : cases) {
    HttpRequest r = get(peer.url("/hello"));
    r.headers = {{c.name, c.value}};
    const HttpResponse got = http_send(r, {});
    EXPECT_EQ(got.failure, HttpFailure::Setup) << c.name;
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.status(), 0);
  }
}

TEST(HttpClient, TimeLimitsEndTheExchange) {
  Peer peer;
  HttpPolicy total;
  total.total_timeout = 300ms;
  auto start = Clock::now();
  HttpResponse got = http_send(get(peer.url("/slow")), total);
  EXPECT_EQ(got.failure, HttpFailure::TimedOut);
  EXPECT_LT(Clock::now() - start, 2s);

  HttpPolicy stall;
  stall.stall_limit = 1s;
  start = Clock::now();
  got = http_send(get(peer.url("/stall")), stall);
  EXPECT_EQ(got.failure, HttpFailure::TimedOut);
  EXPECT_LT(Clock::now() - start, 4s);

  // A port nobody listens on: the request never left.
  got = http_send(get("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/"), total);
  EXPECT_EQ(got.failure, HttpFailure::NotSent);
}

TEST(HttpClient, CapsTheBodyAtTheLimitWithOrWithoutALength) {
  Peer peer;
  struct Case {
    const char* path;
    std::size_t cap;
    bool fits;
  };
  for (const Case c : {Case{"/fixed", 1000, true}, Case{"/fixed", 999, false}, Case{"/chunked", 1000, true},
                       Case{"/chunked", 999, false}}) {
    HttpPolicy policy;
    policy.max_body_bytes = c.cap;
    const HttpResponse got = http_send(get(peer.url(c.path)), policy);
    EXPECT_EQ(got.ok(), c.fits) << c.path << " " << c.cap;
    if (c.fits) EXPECT_EQ(got.body.size(), 1000u);
    else EXPECT_EQ(got.failure, HttpFailure::TooLarge) << c.path << " " << got.message;
  }
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAskedAndUpToTheCap) {
  Peer peer;
  HttpResponse got = http_send(get(peer.url("/from")), {});
  ASSERT_TRUE(got.ok()) << got.message;
  EXPECT_EQ(got.status(), 302);
  EXPECT_EQ(got.head.header("Location"), "/to");

  HttpPolicy follow;
  follow.max_redirects = 3;
  std::vector<long> heads;
  HttpRequest r = get(peer.url("/from"));
  r.on_head = [&](const HttpHead& head) { heads.push_back(head.status); };
  got = http_send(r, follow);
  ASSERT_TRUE(got.ok()) << got.message;
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body, "arrived");
  EXPECT_EQ(heads, (std::vector<long>{302, 200}));
  // The headers are the last response's only.
  EXPECT_EQ(got.head.header("Location"), std::nullopt);
  EXPECT_EQ(got.head.header("X-Where"), "to");

  got = http_send(get(peer.url("/loop")), follow);
  EXPECT_EQ(got.failure, HttpFailure::BadRequest) << got.message;
}

TEST(HttpClient, ErrorStatusFailsOnlyWhenAsked) {
  Peer peer;
  EXPECT_EQ(http_send(get(peer.url("/none")), {}).status(), 404);
  HttpPolicy strict;
  strict.fail_on_error_status = true;
  const HttpResponse got = http_send(get(peer.url("/none")), strict);
  EXPECT_EQ(got.failure, HttpFailure::Other);
  EXPECT_NE(got.message.find("404"), std::string::npos) << got.message;
}

TEST(HttpClient, AStreamStopsWhenItsReaderSaysSo) {
  Peer peer;
  HttpRequest r = get(peer.url("/endless"));
  std::string seen;
  long status_seen = 0;
  r.on_body = [&](std::string_view chunk, const HttpHead& head) {
    status_seen = head.status;
    seen.append(chunk);
    return seen.find("tick\n\ndata: tick") == std::string::npos;
  };
  const auto start = Clock::now();
  const HttpResponse got = http_send(r, {});
  EXPECT_EQ(got.failure, HttpFailure::Stopped);
  EXPECT_EQ(status_seen, 200);
  EXPECT_TRUE(got.body.empty());  // a streamed body is the reader's
  EXPECT_LT(Clock::now() - start, 3s);

  // The progress callback stops it too.
  HttpRequest p = get(peer.url("/endless"));
  p.on_progress = [&](std::int64_t, std::int64_t now) { return now < 24; };
  EXPECT_EQ(http_send(p, {}).failure, HttpFailure::Stopped);
}

TEST(HttpClient, AnInterruptWakesATransferThatWaits) {
  Peer peer;
  for (const char* path : {"/slow", "/endless"}) {
    HttpInterrupt interrupt;
    ASSERT_TRUE(interrupt.usable());
    HttpRequest r = get(peer.url(path));
    r.interrupt = &interrupt;
    r.on_body = [](std::string_view, const HttpHead&) { return true; };
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      interrupt.trigger();
    });
    const auto start = Clock::now();
    const HttpResponse got = HttpClient().send(r, {});
    stopper.join();
    EXPECT_EQ(got.failure, HttpFailure::Stopped) << path;
    EXPECT_LT(Clock::now() - start, 1500ms) << path;
  }
  // Untriggered, the transfer runs to its end.
  HttpInterrupt idle;
  HttpRequest r = get(peer.url("/hello"));
  r.interrupt = &idle;
  const HttpResponse got = HttpClient().send(r, {});
  EXPECT_TRUE(got.ok()) << got.message;
  EXPECT_EQ(got.body, "hello ");
}

TEST(HttpClient, ProxiesFromTheEnvironmentApplyAsThePolicySays) {
  Peer peer;
  testing::EnvGuard env;
  // A proxy nobody listens on: a request through it is never sent.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  env.set("http_proxy", dead.c_str());
  env.set("HTTP_PROXY", dead.c_str());
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  struct Case {
    HttpPolicy::Proxy proxy;
    bool reaches;
  };
  for (const Case c : {Case{HttpPolicy::Proxy::Environment, false},
                       Case{HttpPolicy::Proxy::EnvironmentExceptLoopback, true}, Case{HttpPolicy::Proxy::None, true}}) {
    HttpPolicy policy;
    policy.proxy = c.proxy;
    policy.total_timeout = 5s;
    const HttpResponse got = http_send(get(peer.url("/hello")), policy);
    EXPECT_EQ(got.ok(), c.reaches) << static_cast<int>(c.proxy) << " " << got.message;
  }
}

TEST(HttpClient, AReusedClientKeepsWorkingAcrossRequests) {
  Peer peer;
  HttpClient client;
  ASSERT_TRUE(client.usable());
  for (int i = 0; i < 3; ++i) {
    HttpRequest r = get(peer.url("/hello"));
    r.headers = {{"X-Name", std::to_string(i)}};
    const HttpResponse got = client.send(r, {});
    ASSERT_TRUE(got.ok()) << got.message;
    EXPECT_EQ(got.body, "hello " + std::to_string(i));
  }
  // A time limit of one request does not carry over to the next.
  HttpPolicy quick;
  quick.total_timeout = 200ms;
  EXPECT_EQ(client.send(get(peer.url("/slow")), quick).failure, HttpFailure::TimedOut);
  EXPECT_TRUE(client.send(get(peer.url("/fixed")), {}).ok());
}

TEST(HttpClient, APeerCheckSeesTheConnectedAddressAndCanRefuseItBeforeAnythingIsSent) {
  httplib::Server server;
  std::atomic<int> asked{0};
  server.Get("/counted", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content("seen", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread runner([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "http://localhost:" + std::to_string(port) + "/counted";

  std::vector<std::pair<std::string, long>> seen;
  HttpPolicy refusing;
  refusing.peer_check = [&](std::string_view ip, long p) {
    seen.emplace_back(std::string(ip), p);
    return false;
  };
  const HttpResponse refused = http_send(get(url), refusing);
  EXPECT_EQ(refused.failure, HttpFailure::Stopped);
  ASSERT_FALSE(seen.empty());
  // The address reached, not the name asked for.
  EXPECT_EQ(seen.back(), (std::pair<std::string, long>{"127.0.0.1", port}));
  EXPECT_EQ(asked.load(), 0);

  HttpPolicy accepting;
  accepting.peer_check = [](std::string_view, long) { return true; };
  accepting.loopback_peer_only = true;
  const HttpResponse got = http_send(get(url), accepting);
  ASSERT_TRUE(got.ok()) << got.message;
  EXPECT_EQ(got.body, "seen");
  EXPECT_EQ(asked.load(), 1);

  // The loopback rule alone still lets a loopback peer through.
  HttpPolicy loopback;
  loopback.loopback_peer_only = true;
  EXPECT_TRUE(http_send(get(url), loopback).ok());

  server.stop();
  runner.join();
}

}  // namespace
}  // namespace orv::net
