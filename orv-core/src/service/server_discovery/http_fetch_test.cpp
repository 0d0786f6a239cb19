/*
 * Exercises the fetch rules: which addresses may be fetched, which replies yield a body, and how a
 * failure is reported. The address rule is checked as a plain function with no server behind it.
 * The other tests start a RegistryStandin of their own, and where replies matter they register
 * them by path before fetching from its base address. Failures are judged by the message text and,
 * for refused statuses, by an error code equal to the HTTP status.
 */
#include "server_discovery/http_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/registry_standin.h"
#include "support/scoped_env.h"

namespace orv::server_discovery {
namespace {

using testing::RegistryStandin;

TEST(HttpFetch, OnlyHttpsOrLoopbackHttpMayBeFetched) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://registry.example.org/v0/servers", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:1/x", true},
      {"http://example.org/x", false},
      {"http://128.0.0.1/x", false},
      {"http://localhost.example.org/x", false},
      {"http://[::2]/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_fetch_url(c.url).has_value(), c.allowed) << c.url;
  }
  // http_get must apply the same rule itself, so a caller that skips check_fetch_url is still
  // refused, with the URL in the message.
  const auto refused = http_get("http://example.org/x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("http://example.org/x"), std::string::npos);
}

TEST(HttpFetch, ReturnsA2xxBodyWithoutProxyAndWithoutHeadersOfItsOwn) {
  RegistryStandin peer;
  peer.serve("/ok", 200, R"({"a":1})");
  peer.serve("/created", 201, "made");
  // A proxy from the environment would swallow the request: it is not used.
  testing::EnvGuard env;
  env.set("http_proxy", "http://127.0.0.1:1");
  env.set("HTTP_PROXY", "http://127.0.0.1:1");
  env.set("ALL_PROXY", "http://127.0.0.1:1");
  // An inherited no_proxy value could exempt loopback addresses, and the test would then pass even
  // if the proxies set above were honoured.
  env.set("NO_PROXY", nullptr);
  env.set("no_proxy", nullptr);
  const auto body = http_get(peer.base() + "/ok");
  ASSERT_TRUE(body) << body.error().chain();
  EXPECT_EQ(*body, R"({"a":1})");
  const auto created = http_get(peer.base() + "/created");
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ(*created, "made");
}

TEST(HttpFetch, RefusedStatusesFailNamingTheStatusAndNeverReachTheSink) {
  RegistryStandin peer;
  peer.serve("/missing", 404, "<html>not here</html>");
  peer.serve("/broken", 500, "oops");
  // 599 has no standard reason phrase, so this row covers the placeholder text in the message.
  peer.serve("/odd", 599, "odd");
  // The target is served with 200, so a followed redirect would succeed and show up both in the
  // result and among the peer's recorded targets.
  peer.serve("/moved", RegistryStandin::Reply{.status = 302, .body = "go", .location = "/ok"});
  peer.serve("/ok", 200, "followed");
  struct Case {
    const char* path;
    int status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"/missing", 404, "404 Not Found"},
      {"/broken", 500, "500 Internal Server Error"},
      {"/odd", 599, "599 <unknown status code>"},
      {"/moved", 302, "302 Found"},
  };
  for (const auto& c : cases) {
    std::string written;
    const auto got = http_get_to(peer.base() + c.path, [&](std::string_view chunk) -> Status {
      written.append(chunk);
      return {};
    });
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().code(), c.status) << c.path;
    EXPECT_NE(got.error().message().find(c.text), std::string::npos) << got.error().message();
    EXPECT_EQ(written, "") << c.path;
  }
  // The redirect was not followed.
  for (const auto& target : peer.targets()) EXPECT_NE(target, "/ok");
}

TEST(HttpFetch, BodyCapHoldsAtItsLimit) {
  RegistryStandin peer;
  peer.serve("/ten", 200, std::string(10, 'x'));
  // The limit is inclusive: a 10-byte body passes with a cap of 10 and fails with a cap of 9.
  FetchOptions at_limit;
  at_limit.max_body_bytes = 10;
  const auto exact = http_get(peer.base() + "/ten", at_limit);
  ASSERT_TRUE(exact) << exact.error().chain();
  EXPECT_EQ(exact->size(), 10u);

  FetchOptions below;
  below.max_body_bytes = 9;
  const auto over = http_get(peer.base() + "/ten", below);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find("larger than 9 bytes"), std::string::npos)
      << over.error().message();
}

TEST(HttpFetch, SinkErrorAndTimeoutEndTheFetch) {
  RegistryStandin peer;
  peer.serve("/body", 200, std::string(4096, 'y'));
  peer.serve("/slow",
             RegistryStandin::Reply{.body = "late", .delay = std::chrono::milliseconds(1500)});

  const auto stopped = http_get_to(peer.base() + "/body",
                                   [](std::string_view) -> Status { return fail("disk full"); });
  ASSERT_FALSE(stopped);
  // Compared whole, not by a fragment: the sink's own error must come back without added text.
  EXPECT_EQ(stopped.error().message(), "disk full");

  FetchOptions quick;
  // The reply is held for 1500 ms, five times this timeout, so a slow machine does not blur the
  // result.
  quick.timeout_ms = 300;
  const auto late = http_get(peer.base() + "/slow", quick);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message().find("failed"), std::string::npos) << late.error().message();
}

TEST(HttpFetch, AnUnreachableAddressIsAnError) {
  // A port whose listener is gone.
  std::string dead;
  {
    // The peer is destroyed at the end of this block; only the copied address outlives it.
    RegistryStandin gone;
    dead = gone.base();
  }
  const auto got = http_get(dead + "/x");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find(dead), std::string::npos) << got.error().message();
}

}  // namespace
}  // namespace orv::server_discovery
