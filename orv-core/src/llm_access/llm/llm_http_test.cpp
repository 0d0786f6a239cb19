// The providers' HTTP exchange: what it refuses to do with the key headers
// and what its errors may show.
#include "llm/llm_http.h"

#include <gtest/gtest.h>

#include "support/llm_standin.h"

namespace orv::llm {
namespace {

using orv::testing::LlmStandin;

TEST(LlmHttp, NeverFollowsARedirect) {
  LlmStandin standin;
  orv::testing::StandinReply moved = orv::testing::status_reply(307, "", "/v1/messages");
  moved.headers["Location"] = standin.base_url() + "/elsewhere";
  standin.queue(moved);

  HttpRequest request;
  request.url = standin.base_url() + "/v1/messages";
  request.headers = {{"x-api-key", "sk-secret-value"}};
  request.body = "{}";
  auto reply = http_send(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->status, 307);
  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].body, "{}");
}

TEST(LlmHttp, ErrorsShowNeitherUserInformationNorHeaderValues) {
  HttpRequest request;
  request.url = "http://someone:pa55word@127.0.0.1:1/v1/chat/completions";
  auto refused = http_send(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().chain().find("pa55word"), std::string::npos) << refused.error().chain();
  EXPECT_NE(refused.error().message().find("http://127.0.0.1:1/v1/chat/completions"),
            std::string::npos)
      << refused.error().message();

  // A line break in a header would add a header of the sender's choosing.
  LlmStandin standin;
  request.url = standin.base_url() + "/v1/messages";
  request.headers = {{"x-api-key", "sk-abc\r\nX-Injected: 1"}};
  auto smuggled = http_send(request);
  ASSERT_FALSE(smuggled.has_value());
  EXPECT_EQ(smuggled.error().message(), "HTTP header x-api-key holds a line break");
  EXPECT_TRUE(standin.requests().empty());

  // A body cut short is a transport failure, not a short answer.
  orv::testing::StandinReply cut = orv::testing::anthropic_text(std::string(200, 'x'));
  cut.cut = true;
  standin.queue(cut);
  request.headers.clear();
  EXPECT_FALSE(http_send(request).has_value());
}

}  // namespace
}  // namespace orv::llm
