// The gateway hand-off and the lenses DELETE call against a loopback HTTP
// server that records what arrives and answers as told.
#include "board_dispatch/gateway.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_standin.h"

namespace orv::board::dispatcher {
namespace {

using testing::GatewayStandin;

struct Sent {
  Result<GatewayTaskResponse> answer;
  GatewayStandin::Request request;
};

// The call runs while `out` is being initialised, so it has finished before requests() is read. If
// nothing arrived, `request` keeps its default value. The fixed ids and the limits 8192 and 20
// reappear in the body that the first test expects.
Sent hand_off(GatewayStandin& gw, std::string_view secret = "", std::uint64_t timeout = 5) {
  Sent out{gateway_dispatch(gw.base_url(), secret, "t_0000abcd", "r_1234abcd", 8192, 20, timeout), {}};
  auto seen = gw.requests();
  if (!seen.empty()) out.request = seen.back();
  return out;
}

TEST(GatewayHandOff, PostsTheTaskAndRunWithTheSecret) {
  GatewayStandin gw;
  gw.answer(200, R"({"accepted":true,"conversationId":"c1","runId":"r_1234abcd","taskId":"t_0000abcd"})");
  Sent s = hand_off(gw, "s3cret");
  ASSERT_TRUE(s.answer) << s.answer.error().chain();
  EXPECT_EQ(s.request.method, "POST");
  EXPECT_EQ(s.request.path, "/chat/board-task");
  // Compared as text and not as parsed JSON, which also pins the key order and the compact form.
  EXPECT_EQ(s.request.body, R"({"taskId":"t_0000abcd","runId":"r_1234abcd","maxTokens":8192,"maxToolRounds":20})");
  EXPECT_EQ(s.request.content_type, "application/json");
  EXPECT_EQ(s.request.secret, "s3cret");
  EXPECT_EQ(s.answer->conversation_id, "c1");
  EXPECT_EQ(s.answer->accepted, true);
  EXPECT_EQ(gateway_rejection(*s.answer), std::nullopt);
}

TEST(GatewayHandOff, EmptySecretSendsNoHeader) {
  GatewayStandin gw;
  gw.answer(200, "{}");
  Sent s = hand_off(gw, "");
  ASSERT_TRUE(s.answer) << s.answer.error().chain();
  // nullopt means the header was absent, which differs from a header sent with an empty value.
  EXPECT_EQ(s.request.secret, std::nullopt);
}

TEST(GatewayHandOff, RequestBodyLeavesOutAbsentLimits) {
  EXPECT_EQ(gateway_request_body("t_1", "r_2", std::nullopt, std::nullopt), R"({"taskId":"t_1","runId":"r_2"})");
  // A limit of 0 is present and must appear; only nullopt drops the key.
  EXPECT_EQ(gateway_request_body("t_1", "r_2", std::nullopt, 0u), R"({"taskId":"t_1","runId":"r_2","maxToolRounds":0})");
}

TEST(GatewayHandOff, AnswersAndTheAcceptanceRule) {
  struct Case {
    int status;
    std::string body;
    // The error of the call, or else the rejection (nothing: accepted).
    std::optional<std::string> call_error;
    std::optional<std::string> rejection;
  };
  // A row with a call error never has its rejection column read. The 202 row shows that success is
  // a range and that an unknown member does no harm. The row with an empty "error" expects a
  // present but empty text, not nullopt.
  const std::vector<Case> cases = {
      {200, "{}", std::nullopt, std::nullopt},
      {202, R"({"accepted":null,"extra":[1,2]})", std::nullopt, std::nullopt},
      {200, R"({"accepted":false})", std::nullopt, "gateway rejected task (accepted=false)"},
      {200, R"({"accepted":true,"error":"no worker free"})", std::nullopt, "no worker free"},
      {200, R"({"error":""})", std::nullopt, ""},
      {200, R"({"error":null,"accepted":true})", std::nullopt, std::nullopt},
      {401, "bad secret", "gateway returned 401 Unauthorized: bad secret", std::nullopt},
      {503, "", "gateway returned 503 Service Unavailable: ", std::nullopt},
      {599, "odd", "gateway returned 599 <unknown status code>: odd", std::nullopt},
      {302, "", "gateway returned 302 Found: ", std::nullopt},
  };
  for (const Case& c : cases) {
    GatewayStandin gw;
    // Only the 302 row gets a redirect target. Its expected text names 302, so the first answer
    // itself must come back.
    gw.answer(c.status, c.body, c.status == 302 ? gw.base_url() + "/elsewhere" : "");
    Sent s = hand_off(gw);
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    if (c.call_error) {
      ASSERT_FALSE(s.answer);
      EXPECT_EQ(s.answer.error().chain(), *c.call_error);
      // A failed call holds no record, so the dereference below must be skipped.
      continue;
    }
    ASSERT_TRUE(s.answer) << s.answer.error().chain();
    EXPECT_EQ(gateway_rejection(*s.answer), c.rejection);
  }
  // The redirect above was not followed.
}

TEST(GatewayHandOff, UnreadableTwoHundredIsAParseFailure) {
  // The bodies fail at successive checks: the JSON syntax, the object test, the type of "accepted"
  // and the type of a text member. Only the shared prefix is compared.
  for (const char* body : {"not json", "[]", R"({"accepted":"yes"})", R"({"taskId":5})"}) {
    GatewayStandin gw;
    gw.answer(200, body);
    Sent s = hand_off(gw);
    ASSERT_FALSE(s.answer) << body;
    EXPECT_TRUE(s.answer.error().chain().starts_with("failed to parse gateway board-task response: ")) << body;
  }
}

TEST(GatewayHandOff, LateAnswerAndNoListenerAreTransportFailures) {
  GatewayStandin gw;
  gw.answer(200, "{}");
  gw.delay(std::chrono::seconds(3));
  const auto start = std::chrono::steady_clock::now();
  Sent s = hand_off(gw, "", 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s.answer);
  EXPECT_TRUE(s.answer.error().chain().starts_with("gateway POST /chat/board-task failed: "))
      << s.answer.error().chain();
  // The answer is held back 3 s and the limit is 1 s. Finishing under 2.5 s shows that the client
  // gave up by itself, with 1.5 s to spare for a slow machine.
  EXPECT_LT(took, std::chrono::milliseconds(2500));

  std::string closed;
  {
    GatewayStandin gone;
    closed = gone.base_url();
  }
  auto refused = gateway_dispatch(closed, "", "t_1", "r_1", 1, 1, 2);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().chain().starts_with("gateway POST /chat/board-task failed: "));
}

TEST(GatewayDelete, ReturnsDataOfAnOkAnswerWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> data;  // compact JSON of the result
    std::optional<std::string> error;  // the error's chain
  };
  // Each row fills either data or error. The 500 row succeeds because "ok" is true. In the last
  // row "ok" is text and "error" a number, so neither is used and the default wording appears.
  const std::vector<Case> cases = {
      {200, R"({"ok":true,"data":{"removed":1}})", R"({"removed":1})", std::nullopt},
      {500, R"({"ok":true,"data":[1]})", "[1]", std::nullopt},
      {200, R"({"ok":true,"data":null})", "null", std::nullopt},
      {200, R"({"ok":true})", std::nullopt, "response missing `data`"},
      {200, R"({"ok":false})", std::nullopt, "gateway returned error: unknown error"},
      {404, R"({"ok":false,"error":"no such lens"})", std::nullopt, "gateway returned error: no such lens"},
      {200, R"({"ok":"true","error":7})", std::nullopt, "gateway returned error: unknown error"},
  };
  for (const Case& c : cases) {
    GatewayStandin gw;
    gw.answer(c.status, c.body);
    auto got = gateway_delete_url(gw.base_url() + "/api/lenses/x");
    SCOPED_TRACE(c.body);
    if (c.data) {
      ASSERT_TRUE(got) << got.error().chain();
      // dump() is compact, so the result compares directly with the table's text; the "null" row
      // expects a JSON null as real data.
      EXPECT_EQ(got->dump(), *c.data);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().chain(), *c.error);
    }
    auto seen = gw.requests();
    // One request per row, failing rows included, rules out a retry. It is an ASSERT because
    // seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/api/lenses/x");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].secret, std::nullopt);
  }
}

TEST(GatewayDelete, BodyThatIsNoJsonAndNoListener) {
  GatewayStandin gw;
  gw.answer(200, "<html>");
  auto got = gateway_delete_url(gw.base_url() + "/p");
  ASSERT_FALSE(got);
  // message() gives only the outermost context; the parse failure's own text sits behind it as a
  // cause.
  EXPECT_EQ(got.error().message(), "decode JSON");

  std::string closed;
  {
    GatewayStandin gone;
    closed = gone.base_url();
  }
  auto refused = gateway_delete_url(closed + "/p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "DELETE " + closed + "/p");
  // The transport's wording is left open; the test asks only that some cause is kept behind the
  // context.
  EXPECT_FALSE(refused.error().causes().empty());
}

TEST(GatewayErrorContexts, WrapFailuresAndPassSuccesses) {
  // The wrappers take the Result by value, so `bad` stays plain "boom" and the contexts do not
  // pile up from one line to the next.
  Result<int> bad = fail("boom");
  EXPECT_EQ(with_get_context(bad, "http://x/a").error().chain(), "GET http://x/a: boom");
  EXPECT_EQ(with_delete_context(bad, "http://x/a").error().chain(), "DELETE http://x/a: boom");
  EXPECT_EQ(with_workbook_context(bad, "/tmp/b.xlsx").error().chain(), "cannot read workbook /tmp/b.xlsx: boom");
  EXPECT_EQ(with_get_context(Result<int>(7), "u").value(), 7);
}

}  // namespace
}  // namespace orv::board::dispatcher
