#include "structured/call_lane.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "structured/lane_schema.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::structured {
namespace {

using nlohmann::json;
using orv::testing::chat_text;
using orv::testing::LlmStandin;

// The lane registry's state is process-wide: each test that can demote a
// lane uses lanes no other test here uses.
class CallLaneTest : public ::testing::Test {
 protected:
  // Variables from the developer's shell are cleared first, as they could change the outcome:
  // ORV_STRUCTURED_MODE=off would fail each call, and ORV_PROJECT_PATH could bring in override
  // schemas along with their note on stderr.
  void SetUp() override {
    for (const char* name :
         {"ORV_STRUCTURED_MODE", "ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL",
          "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_PROJECT_PATH", "ORV_MEMORY_EXTRACT_TIMEOUT_SECS"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    // The provider is chosen by this variable, so a test can switch it with one env_.set and leave
    // config_ as it is.
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    config_.extraction.emplace();
    config_.extraction->ollama = config::memory_config::ExtractionOllama{"m", standin_.base_url()};
  }

  Result<json> call(std::string_view lane) {
    return call_lane(config_, "facts: ...", "Answer in JSON.", lane);
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

TEST_F(CallLaneTest, ReturnsTheValidatedValueSentWithTheLaneSchema) {
  // The blanks around the document show that the reply is trimmed before parsing.
  standin_.queue(chat_text(" {\"facts\":[{\"fact\":1,\"tag\":\"PREF\"}]}\n"));
  auto value = call("tag_classify");
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(*value, json::parse(R"({"facts":[{"fact":1,"tag":"PREF"}]})"));

  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The request is compared with what lane_schema returns, not with a copied literal, so editing a
  // compiled schema does not break this test.
  const json body = json::parse(sent[0].body);
  const auto expected = lane_schema("tag_classify");
  ASSERT_TRUE(expected);
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "tag_classify");
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"], expected->schema);
}

TEST_F(CallLaneTest, OnlyExactOffWordsDisableTheLane) {
  struct Case {
    const char* mode;
    bool disabled;
  };
  // Ollama refuses before any request, so a lane that is not disabled shows
  // as the no-enforcement error.
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "ollama");
  // Only the three lower-case words match. Upper case, a leading blank, an empty value and an
  // unset variable all leave the lane on, and the call then goes on to the provider check.
  const Case cases[] = {{"0", true},     {"false", true}, {"off", true}, {"OFF", false},
                        {" off", false}, {"1", false},    {"", false},   {nullptr, false}};
  for (const auto& c : cases) {
    env_.set("ORV_STRUCTURED_MODE", c.mode);
    auto value = call("entity_kinds");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(),
              c.disabled
                  ? "structured output disabled via ORV_STRUCTURED_MODE=off"
                  : "provider 'ollama' has no native enforcement — use the prompt/salvage path")
        << (c.mode ? c.mode : "<unset>");
  }
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(CallLaneTest, ProvidersWithoutEnforcementAreRefusedWithoutARequest) {
  for (const char* provider :
       {"ollama", "claude", "claude-cli", "script", "lmstudio", "llamacpp"}) {
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", provider);
    auto value = call("entity_kinds");
    ASSERT_FALSE(value) << provider;
    EXPECT_EQ(value.error().message(),
              std::string("provider '") + provider +
                  "' has no native enforcement — use the prompt/salvage path");
  }
  EXPECT_TRUE(standin_.requests().empty());

  // Here the error comes from resolving the provider, ahead of the enforcement check, and
  // call_lane passes it on unchanged.
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "none");
  auto value = call("entity_kinds");
  ASSERT_FALSE(value);
  EXPECT_TRUE(
      value.error().message().starts_with("LLM not configured; set extraction.provider to auto"));

  // An unknown lane is noticed only after the provider check, so a provider with native
  // enforcement is needed to reach this error.
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
  value = call("no_such_lane");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), "unknown structured lane 'no_such_lane'");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(CallLaneTest, RejectedEnforcementDemotesOnlyThatLane) {
  const std::string rejection =
      R"({"error":{"message":"Invalid parameter: 'response_format' of type 'json_schema' is not supported with this model."}})";
  // The text holds both 'response_format' and 'json_schema', yet the exact comparison of stderr
  // below allows a single warning.
  standin_.queue(orv::testing::status_reply(400, rejection));

  ::testing::internal::CaptureStderr();
  auto first = call("entity_relations");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "OpenAI-compat API error: " + rejection);
  EXPECT_EQ(err,
            "[structured] WARN provider 'openai' rejected lane 'entity_relations' enforcement — "
            "demoting to salvage "
            "floor for this process: OpenAI-compat API error: " +
                rejection + "\n");
  EXPECT_TRUE(lane_demoted("entity_relations"));

  // No second reply is queued: the memo must answer this call by itself, and the request count
  // stays at 1.
  auto again = call("entity_relations");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "lane 'entity_relations' demoted this process (provider rejected the enforcement shape "
            "earlier)");
  EXPECT_EQ(standin_.requests().size(), 1u);

  // Another lane on the same provider still goes out, which raises the count to 2 and shows that
  // the memo is per lane.
  standin_.queue(chat_text(R"({"facts":[{"fact":0,"questions":["q?"]}]})"));
  EXPECT_TRUE(call("keygen_questions"));
  EXPECT_EQ(standin_.requests().size(), 2u);
}

// The provider's text repeats the key from SetUp twice, once bare and once after "Bearer".
// call_lane copies the error text into both its result and its warning without editing it, so the
// key has to be gone by the time llm_complete returns.
TEST_F(CallLaneTest, EchoedKeyStaysOutOfTheErrorAndTheWarning) {
  standin_.queue(orv::testing::status_reply(
      400,
      R"x({"error":"response_format rejected for key sk-test-0123456789abcdef (Bearer sk-test-0123456789abcdef)"})x"));
  ::testing::internal::CaptureStderr();
  auto value = call("extraction_facts");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(value);
  EXPECT_TRUE(lane_demoted("extraction_facts"));
  EXPECT_NE(err.find("[structured] WARN provider 'openai' rejected lane 'extraction_facts'"),
            std::string::npos)
      << err;
  for (const std::string& text : {value.error().message(), err}) {
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
  }
}

// A server error without a rejection word must print nothing and keep the lane open.
TEST_F(CallLaneTest, OtherFailuresDoNotDemote) {
  standin_.queue(orv::testing::status_reply(500, R"({"error":"upstream timeout"})"));
  ::testing::internal::CaptureStderr();
  auto first = call("document_card");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), R"(OpenAI-compat API error: {"error":"upstream timeout"})");
  EXPECT_FALSE(lane_demoted("document_card"));

  // This reply is well-formed JSON but incomplete. Getting a validation error instead of the
  // demotion message proves that the second call reached the provider. "sufficient" is present, so
  // 'title' is the first required member found missing.
  standin_.queue(chat_text(R"({"sufficient":false})"));
  auto second = call("document_card");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "structured lane 'document_card' failed validation: $: missing required 'title'");
  EXPECT_EQ(standin_.requests().size(), 2u);
}

// A fenced reply is not unwrapped: the fence makes the parse fail, and the short text is quoted
// whole.
TEST_F(CallLaneTest, RepliesThatAreNotOneJsonDocument) {
  const std::string fenced = "```json\n{\"decisions\":[]}\n```";
  standin_.queue(chat_text(fenced));
  auto value = call("conversation_summary");
  ASSERT_FALSE(value);
  const std::string& message = value.error().message();
  EXPECT_TRUE(message.starts_with(
      "structured lane 'conversation_summary' returned unparseable JSON ([json.exception."))
      << message;
  EXPECT_TRUE(message.ends_with("): " + fenced)) << message;

  // Only the first 160 characters of a long reply are shown (here two-byte
  // ones, so characters and bytes differ).
  const std::string prose = "Sure! " + std::string(97, 'x') + [] {
    std::string s;
    for (int i = 0; i < 97; ++i) s += "\xC3\xA9";
    return s;
  }();
  // The reply has 6 + 97 + 97 = 200 characters in 297 bytes. The cut at 160 keeps the 103 one-byte
  // characters and 57 of the two-byte ones; counting bytes instead would stop in the middle of a
  // character.
  standin_.queue(chat_text(prose));
  value = call("conversation_summary");
  ASSERT_FALSE(value);
  std::string shown = "Sure! " + std::string(97, 'x');
  for (int i = 0; i < 57; ++i) shown += "\xC3\xA9";
  EXPECT_TRUE(value.error().message().ends_with("): " + shown)) << value.error().message();

  // The JSON parses and "commitments" may be empty, so the first violation is the string where the
  // lane wants a number. The message gives its path from the root "$".
  standin_.queue(chat_text(
      R"({"commitments":[],"closes":[{"matches":"c1","evidence":"sent","confidence":"high"}]})"));
  value = call("commitment_extract");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(),
            "structured lane 'commitment_extract' failed validation: $.closes[0].confidence: "
            "expected number, got "
            "string");
}

}  // namespace
}  // namespace orv::structured
