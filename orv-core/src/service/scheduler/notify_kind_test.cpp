// The notify kind against the chat gateway stand-in: request bodies and
// reminder ids, the secret header, the answers' texts, check-in time-outs,
// and outcome grading.
#include "scheduler/notify_kind.h"

#include <gtest/gtest.h>

#include "scheduler/kinds.h"
#include "support/chat_gateway_standin.h"
#include "support/kind_run_fixture.h"
#include "support/scoped_env.h"
#include "user_time/user_time.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;
using testing::ChatAnswer;
using namespace std::chrono_literals;

TEST(NotifyPayload, TextAndCheckIn) {
  struct Case {
    const char* payload;
    const char* text;
    bool checkin;
  };
  // The fifth row has a checkin that is no boolean and no text, so the raw JSON stays as the text.
  // The last row is valid but trims to nothing, which a full run later refuses to post.
  const Case cases[] = {
      {"  Remember the dentist at 4 ", "Remember the dentist at 4", false},
      {R"({"text":"  hi  "})", "hi", false},
      {R"({"checkin":true})", "", true},
      {R"({"checkin":true,"text":"hello"})", "hello", true},
      {R"({"checkin":"yes"})", R"({"checkin":"yes"})", false},
      {R"({"text":"   "})", "", false},
  };
  for (const auto& c : cases) {
    auto r = read_notify_payload(c.payload);
    EXPECT_EQ(r.text, c.text) << c.payload;
    EXPECT_EQ(r.checkin, c.checkin) << c.payload;
  }
  // The text and the stored time are both given here, and neither may appear in a check-in's body.
  EXPECT_EQ(json::parse(notify_body({"hello", true}, 4, "2026-01-01T00:01:00.000Z")), json({{"checkin", true}}));
  // The 30.5 seconds are rounded down to the minute: 20454 days of 1440 minutes, plus 1, make
  // 29453761.
  EXPECT_EQ(json::parse(notify_body({"x", false}, 4, "2026-01-01T00:01:30.500Z")),
            json({{"text", "x"}, {"reminder_id", "4:29453761"}}));
  EXPECT_EQ(json::parse(notify_body({"x", false}, 4, std::nullopt)), json({{"text", "x"}}));
}

TEST(CheckinTimeout, Table) {
  // A plain notification ignores the setting and keeps its 30 seconds.
  EXPECT_EQ(checkin_timeout_secs(false, "600"), 30u);
  EXPECT_EQ(checkin_timeout_secs(true, std::nullopt), 150u);
  // The next three lines walk around the lower limit: 10 is raised to 30, 30 stays, and 31 is used
  // as given.
  EXPECT_EQ(checkin_timeout_secs(true, "10"), 30u);
  EXPECT_EQ(checkin_timeout_secs(true, "30"), 30u);
  EXPECT_EQ(checkin_timeout_secs(true, "31"), 31u);
  EXPECT_EQ(checkin_timeout_secs(true, "600"), 600u);
  EXPECT_EQ(checkin_timeout_secs(true, " \"600\" # ten minutes"), 600u);
  // A value that is no number falls back to the default of 150, not to the minimum of 30.
  EXPECT_EQ(checkin_timeout_secs(true, "abc"), 150u);
}

TEST(GradeOutcome, Table) {
  struct Case {
    const char* message;
    bool produced;
    std::int64_t chars;
    std::optional<bool> delivery;
    const char* status;
    std::optional<std::string> reason;
  };
  // The first three rows differ only in delivery, which shows that an empty flag grades like true.
  // The last row shows that the time-out test depends on case: "Timed Out" is an ordinary failure
  // whose message becomes the reason.
  const Case cases[] = {
      {"ok (x, 12 chars)", true, 12, std::nullopt, "did_the_job", std::nullopt},
      {"ok (x, 12 chars)", true, 12, true, "did_the_job", std::nullopt},
      {"ok (x, 12 chars)", true, 12, false, "degraded", "produced output but delivery failed"},
      {"ok (x, 0 chars)", true, 0, std::nullopt, "could_not", "empty response"},
      {"", false, 0, std::nullopt, "could_not", ""},
      {"boom", false, 0, std::nullopt, "could_not", "boom"},
      {"mcp_tool a.b spawn failed: timed out after 300s", false, 0, std::nullopt, "unknown",
       "no response before the client gave up; the gateway may still be working \u2014 "
       "mcp_tool a.b spawn failed: timed out after 300s"},
      {"Timed Out", false, 0, std::nullopt, "could_not", "Timed Out"},
  };
  for (const auto& c : cases) {
    auto g = grade_outcome(c.message, c.produced, c.chars, c.delivery);
    EXPECT_EQ(g.status, c.status) << c.message;
    EXPECT_EQ(g.reason, c.reason) << c.message;
  }
}

class NotifyKind : public testing::KindRunTest {
 protected:
  void SetUp() override {
    // The base fixture has to be ready first, and a fatal failure in it stops this setup as well.
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    env_.set("ORV_GATEWAY_URL", gw_.base_url().c_str());
    env_.set("GATEWAY_BASE_URL", nullptr);
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    env_.set("ORV_CHECKIN_TIMEOUT_SECS", nullptr);
  }
  testing::EnvGuard env_;
  testing::ChatGatewayStandin gw_;
};

TEST_F(NotifyKind, ReminderCarriesItsIdAndNoSecretWhenUnset) {
  auto ctx = task("dentist", "notify", "Remember the dentist at 4");
  // Read before the run, because the reminder id has to come from the time stored at that point.
  const std::string next = testing::one(*db_, "SELECT next_run_at FROM scheduled_tasks");
  gw_.script("/chat/notify", {ChatAnswer::json(R"({"delivered":true})")});
  run_notify_task(ctx);
  auto got = gw_.requests("/chat/notify");
  ASSERT_EQ(got.size(), 1u);
  const auto at = user_time::parse_db_datetime(next);
  ASSERT_TRUE(at);
  // Works out the minute independently of notify_body, so the test does not depend on when it is
  // run.
  const auto minute = std::chrono::floor<std::chrono::minutes>(*at).time_since_epoch().count();
  json want = {{"text", "Remember the dentist at 4"}};
  want["reminder_id"] = std::to_string(ctx.row.id) + ":" + std::to_string(minute);
  EXPECT_EQ(json::parse(got[0].body), want);
  EXPECT_FALSE(got[0].secret);
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("delivered_to"), "relay:phone");
  EXPECT_EQ(run("delivery_ok"), "1");
  // A delivered reminder leaves no message, and so the stored reason is SQL NULL.
  EXPECT_EQ(run("reason"), "NULL");
  // The comparison is on text, which works because the JSON library writes object keys in sorted
  // order. The text is 25 bytes long.
  EXPECT_EQ(run("meta"), R"({"chars":25,"checkin":false,"notify":true})");
  EXPECT_NE(log_line().find("): reminder delivered to relay:phone"), std::string::npos) << log_line();
}

TEST_F(NotifyKind, SecretHeaderIsSentWhenSet) {
  testing::ChatGatewayStandin guarded("s3cret");
  env_.set("ORV_GATEWAY_URL", guarded.base_url().c_str());
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  guarded.script("/chat/notify", {ChatAnswer::json(R"({"delivered":true})")});
  auto ctx = task("n", "notify", "hi");
  run_notify_task(ctx);
  auto got = guarded.requests("/chat/notify");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].secret, "s3cret");
  EXPECT_EQ(run("status"), "did_the_job");
  // An empty secret is no secret.
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "");
  run_notify_task(ctx);
  // The same task was posted twice, so the last request is the one made with the empty secret.
  EXPECT_FALSE(guarded.requests("/chat/notify").back().secret);
}

TEST_F(NotifyKind, AnswersGiveThePartTexts) {
  struct Case {
    const char* payload;
    ChatAnswer answer;
    const char* status;
    const char* message;  // after "): "
    const char* delivered_to;
  };
  // The rows cover a skipped check-in, a stated reason, a body that is no JSON, and an HTTP error.
  // The third falls back to "not delivered" as its reason, and the fourth names no destination
  // because the message was not shown anywhere.
  const Case cases[] = {
      {R"({"checkin":true})", ChatAnswer::json(R"({"skipped":true,"reason":"quiet hours"})"), "did_the_job",
       "check-in skipped: quiet hours", "NULL"},
      {"hi", ChatAnswer::json(R"({"delivered":false,"reason":"phone offline"})"), "degraded",
       "reminder degraded: phone not reached (phone offline) \u2014 shown in the /simple thread instead",
       "gateway:thread"},
      {"hi", ChatAnswer::json("not json"), "degraded",
       "reminder degraded: phone not reached (not delivered) \u2014 shown in the /simple thread instead",
       "gateway:thread"},
      {"hi", ChatAnswer::json("{}", 503), "could_not",
       "reminder could_not: gateway /chat/notify answered 503 Service Unavailable", "NULL"},
  };
  for (const auto& c : cases) {
    gw_.script("/chat/notify", {c.answer});
    // The row's index is added to the name, giving t0 to t3, so that each case is a task of its
    // own.
    auto ctx = task(std::string("t") + std::to_string(&c - cases), "notify", c.payload);
    run_notify_task(ctx);
    EXPECT_EQ(run("status"), c.status) << c.payload;
    EXPECT_EQ(run("delivered_to"), c.delivered_to) << c.payload;
    const std::string line = log_line();
    // Compares everything after the first "): ", leaving out the start of the log line.
    EXPECT_EQ(line.substr(line.find("): ") + 3), c.message);
  }
}

// White space alone counts as no text, and the run is still recorded although the gateway receives
// nothing.
TEST_F(NotifyKind, EmptyTextIsNotPosted) {
  auto ctx = task("n", "notify", R"({"text":"   "})");
  run_notify_task(ctx);
  EXPECT_TRUE(gw_.requests("/chat/notify").empty());
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "notify payload carries no text");
}

TEST_F(NotifyKind, CutOffCheckInIsUnknownAndPlainTimeOutIsCouldNot) {
  // The reply comes after 3 seconds while the client waits 1, so the connection is made but the
  // answer misses the limit.
  gw_.script("/chat/notify", {ChatAnswer::late(3s, R"({"delivered":true})")});
  auto cut = post_notify(gw_.base_url(), std::nullopt, R"({"checkin":true})", true, 1);
  EXPECT_EQ(cut.status, "unknown");
  EXPECT_EQ(cut.message,
            "no answer from the gateway after 1 s; it was still working, so the check-in may still go out");
  // This checks that the flag holds no value at all, unlike the plain case below, which must hold
  // an explicit false.
  EXPECT_FALSE(cut.delivery_ok);
  // Uses the same limit of one second with the check-in flag off, which turns a time-out from
  // unknown into a failure.
  auto plain = post_notify(gw_.base_url(), std::nullopt, R"({"text":"x"})", false, 1);
  EXPECT_EQ(plain.status, "could_not");
  EXPECT_EQ(plain.message->rfind("gateway unreachable: ", 0), 0u);
  EXPECT_EQ(plain.delivery_ok, false);
}

TEST_F(NotifyKind, DroppedConnectionAndNoGateway) {
  gw_.script("/chat/notify", {ChatAnswer::dropped()});
  // The check-in flag is on although the body is a plain text, since the flag argument alone
  // selects the time-out rule. A dropped connection is no time-out, so it does not count as still
  // working.
  auto dropped = post_notify(gw_.base_url(), std::nullopt, R"({"text":"x"})", true, 5);
  EXPECT_EQ(dropped.status, "could_not");
  EXPECT_EQ(dropped.message->rfind("gateway unreachable: ", 0), 0u);
  // Nothing listens: a refused connection is unreachable, even for a check-in.
  auto refused = post_notify("http://127.0.0.1:1", std::nullopt, R"({"checkin":true})", true, 2);
  EXPECT_EQ(refused.status, "could_not");
  // A refused connection proves that nothing was delivered, so the flag is false and not empty.
  EXPECT_EQ(refused.delivery_ok, false);
}

}  // namespace
}  // namespace orv::scheduler
