// The heartbeat's posts against the chat gateway stand-in: the bodies, the
// secret header, how each kind of answer reads, and the client time-out.
#include "scheduler/heartbeat_post.h"

#include <gtest/gtest.h>

#include "support/chat_gateway_standin.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;
using testing::ChatAnswer;

// Runs the post functions against a scripted local gateway and looks both at what they return and
// at what the gateway received. Such a test scripts the answers for the path first, then posts,
// then reads the recorded requests. The time-out table needs no gateway: it sets the two variables
// and captures standard error.
constexpr const char* kPath = "/chat/heartbeat";

TEST(HeartbeatTimeout, Table) {
  struct Case {
    const char* budget_ms;
    const char* secs;
    std::uint64_t timeout;
    bool warns;
  };
  // A budget of 600000 ms is 600 s: 300 is refused in favour of 600 + 300 = 900, while 600 equals
  // the budget and is taken. 500 ms rounds down to 0 s, so a time-out of 0 passes too.
  const Case cases[] = {
      {nullptr, nullptr, 540, false},
      {"600000", "300", 900, true},
      {"600000", "600", 600, false},
      {"0", nullptr, 3900, false},
      {"500", "0", 0, false},
      {nullptr, " 700 ", 700, false},
      {nullptr, "abc", 540, false},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    env.set("ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS", c.budget_ms);
    env.set("ORV_HEARTBEAT_TIMEOUT_SECS", c.secs);
    ::testing::internal::CaptureStderr();
    // Some of these pointers are null; gtest's message stream prints such a pointer as "(null)".
    EXPECT_EQ(heartbeat_timeout_secs(), c.timeout) << c.budget_ms << " " << c.secs;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.warns) << err;
    if (c.warns) {
      EXPECT_EQ(err,
                "[scheduler] ORV_HEARTBEAT_TIMEOUT_SECS=300s is SHORTER than the gateway's own "
                "budget (ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS=600s). The client would abandon "
                "turns the gateway is still running and grade them `unknown`. Using 900s instead "
                "\u2014 set ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS if you want a shorter budget.\n");
    }
  }
}

TEST(HeartbeatPost, SendsTheTurnAndReadsTheReply) {
  testing::ChatGatewayStandin gateway("s3cret");
  gateway.script(kPath, {ChatAnswer::json(R"({"response":"# Headline\nAll quiet","x":1})")});
  auto reply = post_heartbeat(gateway.base_url(), "s3cret", "the prompt", 4096, 3, 6);
  ASSERT_TRUE(reply) << reply.error().chain();
  EXPECT_EQ(*reply, "# Headline\nAll quiet");
  auto seen = gateway.requests(kPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].secret, "s3cret");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Compared as parsed JSON, so key order and spacing do not matter.
  EXPECT_EQ(json::parse(seen[0].body),
            json::parse(R"({"message":"the prompt","conversationId":"orv-heartbeat",
                "source":"heartbeat","senderName":"orv Heartbeat","maxTokens":4096,
                "maxToolRounds":3,"runCount":6})"));
}

TEST(HeartbeatPost, AnswersThatAreNoReply) {
  testing::ChatGatewayStandin gateway;
  gateway.script(kPath, {ChatAnswer::json(R"({"response":42})"),
                         ChatAnswer::json(R"({"error":"x"})"), ChatAnswer::json("[1]"),
                         ChatAnswer::json("not json"), ChatAnswer::json("busy", 503)});
  // The answers are used in script order. The first three are valid JSON without a string
  // `response`, so each post succeeds with an empty text; the two posts after the loop meet the
  // unparsable body and the 503.
  for (int i = 0; i < 3; ++i) {
    auto reply = post_heartbeat(gateway.base_url(), std::nullopt, "p", 1, 1, 0);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(*reply, "") << i;
  }
  auto bad = post_heartbeat(gateway.base_url(), std::nullopt, "p", 1, 1, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to parse gateway heartbeat response");
  auto busy = post_heartbeat(gateway.base_url(), std::nullopt, "p", 1, 1, 0);
  ASSERT_FALSE(busy);
  // The body "busy" is not JSON either, but the status is checked before parsing, so the error
  // names the status.
  EXPECT_EQ(busy.error().message(), "gateway returned 503 Service Unavailable: busy");
  // These posts passed no secret, so no recorded request may carry one.
  for (const auto& r : gateway.requests(kPath)) EXPECT_EQ(r.secret, std::nullopt);
}

TEST(HeartbeatPost, NoGatewayIsAFailedPost) {
  // The test starts no gateway on this port, so the post fails in transport, before there is a
  // status or body to judge.
  const int port = testing::free_loopback_port();
  auto reply = post_heartbeat("http://127.0.0.1:" + std::to_string(port), std::nullopt, "p", 1,
                              1, 0);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "heartbeat POST to gateway failed");
}

TEST(HeartbeatPulse, PostsThePulseAndIgnoresTheAnswer) {
  testing::ChatGatewayStandin gateway;
  gateway.script(kPath, {ChatAnswer::json("nope", 500)});
  // The function returns nothing, so the scripted 500 cannot show up here; what is left to check
  // is that one request arrived with the right body.
  post_heartbeat_pulse("Still watching.", gateway.base_url(), std::string());
  auto seen = gateway.requests(kPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].secret, std::nullopt);
  EXPECT_EQ(json::parse(seen[0].body),
            json::parse(R"({"message":"Still watching.","conversationId":"orv-heartbeat",
                "isPulse":true})"));
}

}  // namespace
}  // namespace orv::scheduler
