// The local probes against a loopback server: the 2xx rule, the one time
// limit, an empty body that is still an answer, and the gateway check.
#include "service_control/http_probe.h"

#include <gtest/gtest.h>

#include <chrono>

#include "auto_updater/auto_update_schedule.h"
#include "support/registry_standin.h"
#include "support/scoped_env.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;
using testing::RegistryStandin;

TEST(GatewayHealthy, OnlyA2xxAnswerToHealthIsHealthy) {
  struct Case {
    int status;
    bool healthy;
  };
  for (const Case c : {Case{204, true}, Case{200, true}, Case{301, false}, Case{503, false}}) {
    RegistryStandin gateway;
    gateway.serve("/health", RegistryStandin::Reply{.status = c.status, .body = "", .location = "/elsewhere"});
    testing::EnvGuard env;
    env.set("ORV_GATEWAY_URL", gateway.base().c_str());
    // Cleared so that a value from the surrounding environment cannot influence the result.
    env.set("GATEWAY_BASE_URL", nullptr);
    EXPECT_EQ(auto_update_schedule::gateway_healthy(project::Root{"/nonexistent"}), c.healthy) << c.status;
    EXPECT_EQ(gateway.targets(), std::vector<std::string>{"/health"}) << c.status;  // the 301 is not followed
  }
}

TEST(GatewayHealthy, NothingListeningIsNotHealthy) {
  // On the heap so that the server can be destroyed before the probe while its address is kept,
  // which leaves a port with no listener.
  RegistryStandin* gone = new RegistryStandin;
  const std::string base = gone->base();
  delete gone;
  testing::ScopedEnv env("ORV_GATEWAY_URL", base.c_str());
  EXPECT_FALSE(auto_update_schedule::gateway_healthy(project::Root{"/nonexistent"}));
}

TEST(HttpGetWithTimeout, GivesTheBodyOfA2xxAnswerOnly) {
  RegistryStandin server;
  server.serve("/body", 200, "chunks_live");
  server.serve("/empty", 200, "");
  server.serve("/moved", RegistryStandin::Reply{.status = 301, .body = "x", .location = "/body"});
  server.serve("/down", 503, "busy");
  EXPECT_EQ(http_get_with_timeout(server.base() + "/body", 1500), "chunks_live");
  const auto empty = http_get_with_timeout(server.base() + "/empty", 1500);
  // Checked before the comparison because an empty optional would mean failure, while an empty
  // string is a valid answer.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(http_get_with_timeout(server.base() + "/moved", 1500), std::nullopt);
  EXPECT_EQ(http_get_with_timeout(server.base() + "/down", 1500), std::nullopt);
}

TEST(HttpGetWithTimeout, OneLimitBoundsTheWholeExchange) {
  RegistryStandin server;
  server.serve("/slow", RegistryStandin::Reply{.status = 200, .body = "late", .delay = 2s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_get_with_timeout(server.base() + "/slow", 1500), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the limit was waited for and the call did not fail at once; the
  // upper one, below the server's 2 s delay, shows that the late answer was not waited for.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 1900ms);
}

TEST(HttpGetWithTimeout, NoProxyIsTaken) {
  RegistryStandin server;
  server.serve("/health", 200, "ok");
  testing::EnvGuard env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, "http://127.0.0.1:9");
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  EXPECT_EQ(http_get_with_timeout(server.base() + "/health", 1500), "ok");
}

}  // namespace
}  // namespace orv::service
