// The Anthropic messages provider against the loopback stand-in: what goes
// on the wire, how replies and failures come back, the bounded waits and
// the model probe.
#include "llm/anthropic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config/memory_config.h"
#include "llm/structured_schema.h"
#include "support/llm_standin.h"
#include "support/reply_cases.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::llm {
namespace {

using nlohmann::json;
using orv::testing::LlmStandin;
using orv::testing::StandinReply;

constexpr const char* kKey = "sk-ant-test-0123456789abcdef";

class AnthropicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A trailing "/" on the setting must not double the path's slash.
    env_.set("ORV_ANTHROPIC_BASE_URL", (standin_.base_url() + "/").c_str());
    env_.set("ANTHROPIC_API_KEY", kKey);
  }

  static ProviderRequest request(std::string prompt,
                                 std::optional<std::string> system = std::nullopt) {
    ProviderRequest r;
    r.prompt = std::move(prompt);
    r.system = std::move(system);
    r.model = "claude-test-model";
    r.timeout_secs = 10;
    return r;
  }

  json last_body() {
    auto seen = standin_.requests();
    EXPECT_FALSE(seen.empty());
    return seen.empty() ? json() : json::parse(seen.back().body);
  }

  LlmStandin standin_;
  orv::testing::EnvGuard env_;
};

TEST_F(AnthropicTest, SendsTheMessagesRequest) {
  auto reply = anthropic_complete(request("hello there", "be brief"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply, "standin reply");

  const auto seen = standin_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("authorization"));
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(body["model"], "claude-test-model");
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["system"], "be brief");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"hello there"}])"));
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("tool_choice"));

  // Without a system text the member is still there, empty.
  ASSERT_TRUE(anthropic_complete(request("again")).has_value());
  EXPECT_EQ(last_body()["system"], "");
}

TEST_F(AnthropicTest, MaxTokensFollowTheUserTextLength) {
  const struct {
    std::size_t bytes;
    int max_tokens;
  } cases[] = {
      {9000, 4096},  {12290, 4096}, {12291, 4097}, {15000, 5000},
      {24576, 8192}, {24579, 8192}, {30000, 8192},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(anthropic_complete(request(std::string(c.bytes, 'x'))).has_value()) << c.bytes;
    EXPECT_EQ(last_body()["max_tokens"], c.max_tokens) << c.bytes;
  }
}

TEST_F(AnthropicTest, SchemaForcesTheEmitTool) {
  StructuredSchema schema;
  schema.name = "facts";
  schema.description = "Emit the facts.";
  schema.schema = json::parse(
      R"({"type":"object","properties":{"facts":{"type":"array"}},"required":["facts"]})");
  ProviderRequest r = request("extract");
  r.schema = &schema;

  standin_.queue(orv::testing::anthropic_tool_use(R"({"facts": ["a", "b"]})"));
  auto reply = anthropic_complete(r);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply, R"({"facts":["a","b"]})");
  const json body = last_body();
  EXPECT_EQ(body["tools"], json::array({json{{"name", "emit"},
                                             {"description", "Emit the facts."},
                                             {"strict", true},
                                             {"input_schema", schema.schema}}}));
  EXPECT_EQ(body["tool_choice"], json::parse(R"({"type":"tool","name":"emit"})"));

  // A tool block after a text block is still found.
  StandinReply text_first = orv::testing::anthropic_tool_use(R"({"facts": []})");
  json both = json::parse(text_first.body);
  both["content"].insert(both["content"].begin(), json{{"type", "text"}, {"text", "thinking"}});
  text_first.body = both.dump();
  standin_.queue(text_first);
  EXPECT_EQ(anthropic_complete(r).value_or("error"), R"({"facts":[]})");

  // Without a tool block: an error naming the stop reason, "?" without one.
  standin_.queue(orv::testing::anthropic_text("I would rather talk"));
  EXPECT_EQ(anthropic_complete(r).error().message(),
            "anthropic structured call returned no tool_use block (stop_reason=end_turn)");
  standin_.queue(
      orv::testing::status_reply(200, R"({"content":[{"type":"tool_use","name":"emit"}]})"));
  EXPECT_EQ(anthropic_complete(r).error().message(),
            "anthropic structured call returned no tool_use block (stop_reason=?)");
}

TEST_F(AnthropicTest, ReplyShapes) {
  const orv::testing::ReplyCase cases[] = {
      {orv::testing::anthropic_text("the answer"), "the answer", ""},
      {orv::testing::anthropic_text(""), "", ""},
      {orv::testing::status_reply(200, R"({"content":[],"stop_reason":"end_turn"})"), "",
       "Anthropic API error: reply without a text block (stop_reason=end_turn)"},
      {orv::testing::status_reply(200, R"({"content":[{"type":"image"}]})"), "",
       "Anthropic API error: reply without a text block (stop_reason=?)"},
      {orv::testing::status_reply(400, R"({"error":{"message":"tools.0.input_schema: bad"}})"), "",
       R"(Anthropic API error: {"error":{"message":"tools.0.input_schema: bad"}})"},
      {orv::testing::status_reply(529, ""), "", "Anthropic API error: "},
      {orv::testing::malformed_json(), "", "error decoding response body: "},
  };
  orv::testing::expect_reply_cases(standin_, cases, [] { return anthropic_complete(request("q")); });
}

TEST_F(AnthropicTest, TruncatedReplyWarnsOnceAndKeepsTheText) {
  standin_.queue(orv::testing::anthropic_text("[{\"a\":1},{\"b\"", "max_tokens"));
  ::testing::internal::CaptureStderr();
  auto reply = anthropic_complete(request("q"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "[{\"a\":1},{\"b\"");
  EXPECT_EQ(err,
            "[extraction] WARN: anthropic response truncated at max_tokens — batch too large; "
            "complete entries will be salvaged\n");
}

TEST_F(AnthropicTest, Keys) {
  // Unset: nothing is sent.
  env_.set("ANTHROPIC_API_KEY", nullptr);
  EXPECT_EQ(anthropic_complete(request("q")).error().message(), "ANTHROPIC_API_KEY not set");
  EXPECT_TRUE(standin_.requests().empty());

  // Empty: sent as it is, and the API's refusal comes back.
  env_.set("ANTHROPIC_API_KEY", "");
  standin_.queue(orv::testing::status_reply(401, R"({"error":"missing key"})"));
  EXPECT_EQ(anthropic_complete(request("q")).error().message(),
            R"(Anthropic API error: {"error":"missing key"})");
  // (The stand-in's server library drops headers with empty values, so it
  // cannot show the empty header itself.)
  ASSERT_EQ(standin_.requests().size(), 1u);

  // A server that echoes the key never gets it into the error.
  env_.set("ANTHROPIC_API_KEY", kKey);
  standin_.queue(orv::testing::status_reply(
      401, std::string(R"({"error":"invalid x-api-key )") + kKey + ", Bearer " + kKey + R"("})"));
  auto refused = anthropic_complete(request("q"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("Anthropic API error: "))
      << refused.error().message();
  EXPECT_EQ(refused.error().chain().find(kKey), std::string::npos) << refused.error().chain();
  EXPECT_NE(refused.error().message().find("invalid x-api-key sk-a...cdef, Bearer sk-a...cdef"),
            std::string::npos)
      << refused.error().message();
}

TEST_F(AnthropicTest, WaitsAreBounded) {
  // The client's own limit T ends a request that is never answered.
  standin_.queue(orv::testing::never_answers());
  ProviderRequest r = request("q");
  r.timeout_secs = 1;
  auto start = std::chrono::steady_clock::now();
  auto reply = anthropic_complete(r);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply.has_value());
  EXPECT_NE(reply.error().message().find("timed out"), std::string::npos)
      << reply.error().message();
  EXPECT_LT(took, std::chrono::seconds(5));

  // A client without a limit of its own (T = 0 is libcurl's "none") stands
  // for a stuck worker: the caller still gives up after T + 10 s.
  standin_.release();
  standin_.queue(orv::testing::never_answers());
  r.timeout_secs = 0;
  start = std::chrono::steady_clock::now();
  reply = anthropic_complete(r);
  took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), "anthropic extraction timed out after 10s");
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(13));
  standin_.release();

  // Nothing listening: the connection error, at once.
  env_.set("ORV_ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
  r.timeout_secs = 10;
  start = std::chrono::steady_clock::now();
  reply = anthropic_complete(r);
  ASSERT_FALSE(reply.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(AnthropicTest, BaseUrlDefaultsToThePublicHost) {
  env_.set("ORV_ANTHROPIC_BASE_URL", nullptr);
  EXPECT_EQ(anthropic_base_url(), "https://api.anthropic.com");
  env_.set("ORV_ANTHROPIC_BASE_URL", "");
  EXPECT_EQ(anthropic_base_url(), "https://api.anthropic.com");
}

TEST_F(AnthropicTest, ProbeReportsOnlyAMissingModel) {
  using config::memory_config::MemoryConfig;
  MemoryConfig configured;
  configured.extraction.emplace();
  configured.extraction->anthropic.emplace();
  configured.extraction->anthropic->model = "claude-retired-1";
  const MemoryConfig bare;
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");

  standin_.queue(orv::testing::status_reply(404, R"({"error":"not_found_error"})"));
  EXPECT_EQ(probe_anthropic_key(configured).value_or(""),
            "extraction model 'claude-retired-1' not found (retired id or typo) — every direct-API "
            "extraction call will fail. Set [extraction.anthropic] model in memory.toml (current "
            "default: claude-haiku-4-5).");
  auto seen = standin_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/models/claude-retired-1");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");

  // Without a configured model the default one is asked about.
  standin_.queue(orv::testing::status_reply(404, "{}"));
  EXPECT_NE(probe_anthropic_key(bare).value_or("").find("'claude-haiku-4-5'"), std::string::npos);
  EXPECT_EQ(standin_.requests().back().path, "/v1/models/claude-haiku-4-5");

  // A bad key, an outage, a known model: nothing.
  for (int status : {401, 500, 200}) {
    standin_.queue(orv::testing::status_reply(status, "{}"));
    EXPECT_EQ(probe_anthropic_key(configured), std::nullopt) << status;
  }
  env_.set("ORV_ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
  EXPECT_EQ(probe_anthropic_key(configured), std::nullopt);

  // Another provider, or no key: not even asked.
  env_.set("ORV_ANTHROPIC_BASE_URL", standin_.base_url().c_str());
  standin_.reset();
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "ollama");
  EXPECT_EQ(probe_anthropic_key(configured), std::nullopt);
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  env_.set("ANTHROPIC_API_KEY", "");
  EXPECT_EQ(probe_anthropic_key(configured), std::nullopt);
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
}  // namespace orv::llm
