// The bearer check, and the origin and host checks with their policy.
#include "api_http/auth.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::api_http::auth {
namespace {

// 64 lower-case hex digits; the rows below depend on both the length and the letters' case.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Fields are added in the order given, which matters when a name occurs twice: the bearer check
// reads the first.
net::Request with_headers(std::vector<std::pair<std::string, std::string>> headers) {
  net::Request request;
  request.method = "GET";
  request.target = request.path = "/api/servers";
  for (auto& [name, value] : headers) request.headers.emplace(name, value);
  return request;
}

TEST(ApiBearer, PassesOnlyTheExactPrefixAndToken) {
  struct Case {
    std::optional<std::string> value;
    bool passes;
  };
  // Digits stay the same and a to f become capitals, so this differs from the token in case alone.
  std::string upper = kToken;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each refused row but the ones without a credential is a near miss of the accepted one: the
  // scheme's case, a doubled space, a trailing byte, one character too few or too many. The last
  // row keeps the length of 64 but ends in a byte outside ASCII.
  const std::vector<Case> cases = {
      {"Bearer " + kToken, true},
      {std::nullopt, false},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"bearer " + kToken, false},
      {"BEARER " + kToken, false},
      {"Bearer  " + kToken, false},
      {"Bearer " + kToken + " ", false},
      {"Bearer " + kToken + "\n", false},
      {"Bearer " + kToken + "\t", false},
      {"Bearer\t" + kToken, false},
      {"Bearer " + upper, false},
      {"Bearer " + kToken.substr(1), false},
      {"Bearer " + kToken + "0", false},
      {"Basic " + kToken, false},
      {kToken, false},
      {"Bearer " + kToken.substr(0, 63) + "\xc3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "[" + *c.value + "]" : "(no header)");
    net::Request request = c.value ? with_headers({{"Authorization", *c.value}}) : with_headers({});
    EXPECT_EQ(bearer_passes(request, kToken), c.passes);
    auto refused = require_bearer(request, kToken);
    // An empty optional is the pass, so the negation must agree with bearer_passes on every row.
    EXPECT_EQ(!refused, c.passes);
    if (refused) {
      EXPECT_EQ(refused->status, 401);
      EXPECT_EQ(refused->body, R"({"error":"unauthorized","ok":false})");
      EXPECT_EQ(refused->content_type, "application/json");
      EXPECT_TRUE(refused->headers.empty());  // no WWW-Authenticate
    }
  }
}

TEST(ApiBearer, ReadsTheFirstAuthorizationFieldWhateverTheNamesCase) {
  EXPECT_TRUE(bearer_passes(with_headers({{"authorization", "Bearer " + kToken}}), kToken));
  // Both names are the same field apart from case, so the wrong value added first decides, and the
  // right one after it is not tried.
  EXPECT_FALSE(bearer_passes(with_headers({{"Authorization", "Bearer wrong"}, {"authorization", "Bearer " + kToken}}),
                             kToken));
  EXPECT_TRUE(bearer_passes(with_headers({{"AUTHORIZATION", "Bearer " + kToken}, {"Authorization", "Bearer wrong"}}),
                            kToken));
  // Another field that sorts just after it is not the token's.
  EXPECT_FALSE(bearer_passes(with_headers({{"Authorization-X", "Bearer " + kToken}}), kToken));
}

// Gives each test its own project folder and clears both variables that feed the policy, so
// settings of the surrounding environment cannot change the expected origins.
class ApiOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("WEB_PORT", nullptr);
    env_.set("ORV_API_ALLOWED_ORIGINS", nullptr);
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
};

TEST_F(ApiOriginTest, PolicyHoldsTheConsolesTwoOriginsAndTheExtraOnes) {
  // With nothing configured the console's port is 8765. The 8766 passed in is the API's port and
  // appears in no origin.
  EXPECT_EQ(origin_policy(dir_.path(), 8766).allowed_origins,
            (std::set<std::string>{"http://127.0.0.1:8765", "http://localhost:8765"}));
  // The port now comes from the console's own .env file under the project folder.
  dir_.write("MCP-servers/orv-console/.env", "WEB_PORT=9100\n");
  // Splits into three pieces: one with spaces around it, which are trimmed, an empty one, which is
  // skipped, and a plain one. Two origins are added to the console's two.
  env_.set("ORV_API_ALLOWED_ORIGINS", " https://console.example ,,http://10.0.0.5:3000");
  const OriginPolicy policy = origin_policy(dir_.path(), 40123);
  EXPECT_EQ(policy.port, 40123);
  EXPECT_EQ(policy.allowed_origins,
            (std::set<std::string>{"http://127.0.0.1:9100", "http://localhost:9100", "https://console.example",
                                   "http://10.0.0.5:3000"}));
}

TEST_F(ApiOriginTest, OriginsAndHostsTable) {
  // The API is on 8766 and the console on the default 8765; the two tables below rely on the ports
  // being different.
  const OriginPolicy policy = origin_policy(dir_.path(), 8766);
  struct Case {
    std::optional<std::string> origin;
    OriginCheck expected;
  };
  // The API's own port is refused as an origin, and "null", which browsers send for pages with no
  // origin of their own, is treated like any other unlisted text.
  const std::vector<Case> origins = {
      {std::nullopt, OriginCheck::kNone},
      {"http://127.0.0.1:8765", OriginCheck::kAllowed},
      {"http://localhost:8765", OriginCheck::kAllowed},
      {"http://evil.example", OriginCheck::kRefused},
      {"http://127.0.0.1:8766", OriginCheck::kRefused},
      {"http://localhost:8765/", OriginCheck::kRefused},
      {"https://localhost:8765", OriginCheck::kRefused},
      {"http://LOCALHOST:8765", OriginCheck::kRefused},
      {"null", OriginCheck::kRefused},
      {"", OriginCheck::kRefused},
  };
  for (const auto& c : origins) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    auto request = c.origin ? with_headers({{"Origin", *c.origin}}) : with_headers({});
    EXPECT_EQ(check_origin(request, policy), c.expected);
  }

  struct HostCase {
    std::optional<std::string> host;
    bool allowed;
  };
  // Here the ports trade places: 8766 passes and the console's 8765 does not. The row ending in
  // ".evil" shows that the whole header is compared, not its start.
  const std::vector<HostCase> hosts = {
      {"127.0.0.1:8766", true},   {"localhost:8766", true},   {"LocalHost:8766", true},
      {std::nullopt, false},      {"", false},                {"127.0.0.1", false},
      {"localhost", false},       {"127.0.0.1:8765", false},  {"evil.example:8766", false},
      {"[::1]:8766", false},      {"127.0.0.2:8766", false},  {"localhost:8766.evil", false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    auto request = c.host ? with_headers({{"Host", *c.host}}) : with_headers({});
    EXPECT_EQ(host_allowed(request, 8766), c.allowed);
  }
  EXPECT_EQ(origin_refused().status, 403);
  EXPECT_EQ(origin_refused().body, R"({"error":"origin not allowed","ok":false})");
  EXPECT_EQ(host_refused().status, 403);
  EXPECT_EQ(host_refused().body, R"({"error":"host not allowed","ok":false})");
}

}  // namespace
}  // namespace orv::api_http::auth
