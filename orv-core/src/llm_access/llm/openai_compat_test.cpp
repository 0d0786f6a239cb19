// The OpenAI-compatible providers against the loopback stand-in: each row of
// the provider table, the request on the wire, the readings of replies and
// failures, keys kept out of errors, and the bounded wait.
#include "llm/openai_compat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "llm/structured_schema.h"
#include "support/config_env.h"
#include "support/llm_standin.h"
#include "util/json_instances.h"

namespace orv::llm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::LlmStandin;
using orv::testing::RecordedRequest;
using orv::testing::StandinReply;

// Every variable the table reads, cleared for each test.
constexpr const char* kVariables[] = {
    "OPENAI_API_KEY", "GEMINI_API_KEY", "GROQ_API_KEY", "XAI_API_KEY", "MISTRAL_API_KEY", "DEEPSEEK_API_KEY",
    "TOGETHER_API_KEY", "FIREWORKS_API_KEY", "KIMI_API_KEY", "MOONSHOT_API_KEY", "OPENROUTER_API_KEY",
    "CUSTOM_LLM_API_KEY", "CUSTOM_LLM_BASE_URL", "ANTHROPIC_API_KEY", "ORV_TOKEN", "QO_TOKEN", "ORV_USER_ID",
    "QO_USER_ID", "ORV_LLM_PROXY_URL", "ORV_BACKGROUND_MODEL", "OPENROUTER_HTTP_REFERER",
    "OPENROUTER_APP_TITLE", "ORV_GATEWAY_URL", "GATEWAY_BASE_URL", "ORV_OPENAI_BASE_URL",
    "ORV_GOOGLE_BASE_URL", "ORV_GROQ_BASE_URL", "ORV_XAI_BASE_URL", "ORV_MISTRAL_BASE_URL",
    "ORV_DEEPSEEK_BASE_URL", "ORV_TOGETHER_BASE_URL", "ORV_FIREWORKS_BASE_URL", "ORV_KIMI_BASE_URL",
    "ORV_OPENROUTER_BASE_URL", "ORV_MEMORY_EXTRACTION_MODEL", "ORV_MEMORY_EXTRACTION_PROVIDER", "OPENAI_MODEL",
    "GOOGLE_MODEL", "GROQ_MODEL", "XAI_MODEL", "MISTRAL_MODEL", "DEEPSEEK_MODEL", "TOGETHER_MODEL",
    "FIREWORKS_MODEL", "KIMI_MODEL", "MOONSHOT_MODEL", "OPENROUTER_MODEL", "DEBUG",
};

constexpr const char* kNoKey = "API key not set for OpenAI-compatible provider (check .env)";

// The hosted rows: name, key variable, address setting, public endpoint,
// path at the stand-in, default model.
struct HostedRow {
  const char* provider;
  const char* key_variable;
  const char* base_setting;
  const char* public_endpoint;
  const char* path;
  const char* model;
};
const std::vector<HostedRow> kHostedRows = {
    {"openai", "OPENAI_API_KEY", "ORV_OPENAI_BASE_URL", "https://api.openai.com/v1/chat/completions",
     "/v1/chat/completions", "gpt-4o-mini"},
    {"google", "GEMINI_API_KEY", "ORV_GOOGLE_BASE_URL",
     "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions", "/v1beta/openai/chat/completions",
     "gemini-2.5-flash"},
    {"groq", "GROQ_API_KEY", "ORV_GROQ_BASE_URL", "https://api.groq.com/openai/v1/chat/completions",
     "/openai/v1/chat/completions", "llama-3.3-70b-versatile"},
    {"xai", "XAI_API_KEY", "ORV_XAI_BASE_URL", "https://api.x.ai/v1/chat/completions", "/v1/chat/completions",
     "grok-3"},
    {"mistral", "MISTRAL_API_KEY", "ORV_MISTRAL_BASE_URL", "https://api.mistral.ai/v1/chat/completions",
     "/v1/chat/completions", "mistral-large-latest"},
    {"deepseek", "DEEPSEEK_API_KEY", "ORV_DEEPSEEK_BASE_URL", "https://api.deepseek.com/v1/chat/completions",
     "/v1/chat/completions", "deepseek-chat"},
    {"together", "TOGETHER_API_KEY", "ORV_TOGETHER_BASE_URL", "https://api.together.xyz/v1/chat/completions",
     "/v1/chat/completions", "moonshotai/Kimi-K2.6"},
    {"fireworks", "FIREWORKS_API_KEY", "ORV_FIREWORKS_BASE_URL",
     "https://api.fireworks.ai/inference/v1/chat/completions", "/inference/v1/chat/completions",
     "accounts/fireworks/models/kimi-k3p1-pro"},
    {"kimi", "KIMI_API_KEY", "ORV_KIMI_BASE_URL", "https://api.moonshot.ai/v1/chat/completions",
     "/v1/chat/completions", "kimi-k2.6"},
    {"kimi-cli", "KIMI_API_KEY", "ORV_KIMI_BASE_URL", "https://api.moonshot.ai/v1/chat/completions",
     "/v1/chat/completions", "kimi-k2.6"},
    {"openrouter", "OPENROUTER_API_KEY", "ORV_OPENROUTER_BASE_URL", "https://openrouter.ai/api/v1/chat/completions",
     "/api/v1/chat/completions", "openai/gpt-4o-mini"},
};

class OpenAICompatTest : public config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (const char* name : kVariables) set(name, nullptr);
    // A memory root of the test's own, so no real gateway.db is read.
    fs::create_directories(root_ / "memory-root");
    set("ORV_MEMORY_ROOT", (root_ / "memory-root").c_str());
    set("ORV_GATEWAY_URL", "http://gateway.test:7000/");
  }

  static ProviderRequest request(std::string prompt, std::optional<std::string> system = std::nullopt,
                                 const StructuredSchema* schema = nullptr) {
    ProviderRequest r;
    r.prompt = std::move(prompt);
    r.system = std::move(system);
    r.model = "ignored-by-this-provider";
    r.schema = schema;
    r.timeout_secs = 10;
    return r;
  }

  Reply call(const std::string& provider, const ProviderRequest& r) {
    return call_openai_compat_provider(provider, config_, r, project::Root{root_});
  }

  // The stand-in as every hosted provider's address, with a trailing "/".
  void point_hosted_rows_at_standin() {
    for (const HostedRow& row : kHostedRows) set(row.base_setting, (standin_.base_url() + "/").c_str());
  }

  // A target straight at the stand-in's chat path.
  OpenAICompatTarget target(const std::string& key = "sk-test-0123456789abcdef") const {
    return OpenAICompatTarget{key, standin_.base_url() + "/v1/chat/completions", "m", {}};
  }

  RecordedRequest only_request() {
    const auto seen = standin_.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? RecordedRequest{} : seen.back();
  }

  config::memory_config::MemoryConfig config_;
  LlmStandin standin_;
};

TEST_F(OpenAICompatTest, EveryHostedRowReachesItsPathWithItsKeyAndModel) {
  point_hosted_rows_at_standin();
  for (const HostedRow& row : kHostedRows) {
    SCOPED_TRACE(row.provider);
    standin_.reset();
    const std::string key = std::string("key-of-") + row.provider + "-0123456789";
    set(row.key_variable, key.c_str());
    const auto reply = call(row.provider, request("hello"));
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(*reply, "standin reply");
    const RecordedRequest seen = only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, row.path);
    EXPECT_EQ(seen.header("authorization"), "Bearer " + key);
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(json::parse(seen.body)["model"], row.model);
    EXPECT_EQ(seen.has_header("http-referer"), std::string(row.provider) == "openrouter");
    set(row.key_variable, nullptr);
  }
}

TEST_F(OpenAICompatTest, HostedAddressesDefaultToThePublicHosts) {
  for (const HostedRow& row : kHostedRows) {
    const auto t = openai_compat_target(row.provider, config_, project::Root{root_});
    ASSERT_TRUE(t.has_value()) << row.provider;
    EXPECT_EQ(t->endpoint, row.public_endpoint) << row.provider;
    EXPECT_EQ(t->key, "") << row.provider;
  }
  // The setting is trimmed of white space and trailing "/"; a blank one is no setting.
  set("ORV_GROQ_BASE_URL", "  http://127.0.0.1:1//  ");
  EXPECT_EQ(openai_compat_target("groq", config_)->endpoint, "http://127.0.0.1:1/openai/v1/chat/completions");
  set("ORV_GROQ_BASE_URL", " / ");
  EXPECT_EQ(openai_compat_target("groq", config_)->endpoint, "https://api.groq.com/openai/v1/chat/completions");
}

TEST_F(OpenAICompatTest, MissingKeyFailsBeforeAnyRequest) {
  point_hosted_rows_at_standin();
  for (const HostedRow& row : kHostedRows) {
    const auto reply = call(row.provider, request("hello"));
    ASSERT_FALSE(reply.has_value()) << row.provider;
    EXPECT_EQ(reply.error().message(), kNoKey) << row.provider;
  }
  EXPECT_TRUE(standin_.requests().empty());

  // Kimi falls back to the Moonshot key only when its own is unset.
  set("MOONSHOT_API_KEY", "moonshot-key");
  EXPECT_EQ(openai_compat_target("kimi", config_)->key, "moonshot-key");
  EXPECT_EQ(openai_compat_target("kimi-cli", config_)->key, "moonshot-key");
  set("KIMI_API_KEY", "");
  EXPECT_EQ(openai_compat_target("kimi", config_)->key, "");
  set("KIMI_API_KEY", "kimi-key");
  EXPECT_EQ(openai_compat_target("kimi-cli", config_)->key, "kimi-key");
}

TEST_F(OpenAICompatTest, CustomEndpoint) {
  const std::string base = standin_.base_url();
  struct Case {
    const char* setting;  // nullptr: unset
    std::string endpoint;  // empty: the custom-provider error
  };
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"", ""},
      {"http://h:1/v1/", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1///", "http://h:1/v1/chat/completions"},
      {"http://h:1", "http://h:1/chat/completions"},
      {"http://h:1/x/chat/completions", "http://h:1/x/chat/completions"},
      {"http://h:1/x/chat/completions/", "http://h:1/x/chat/completions/chat/completions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "<unset>");
    set("CUSTOM_LLM_BASE_URL", c.setting);
    const auto t = openai_compat_target("custom", config_);
    if (c.endpoint.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().message(), "custom provider requires CUSTOM_LLM_BASE_URL");
    } else {
      ASSERT_TRUE(t.has_value()) << t.error().message();
      EXPECT_EQ(t->endpoint, c.endpoint);
      EXPECT_EQ(t->model, "default");
    }
  }

  set("CUSTOM_LLM_BASE_URL", (base + "/custom/v1/").c_str());
  const auto no_key = call("custom", request("hi"));
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().message(), kNoKey);
  EXPECT_TRUE(standin_.requests().empty());

  set("CUSTOM_LLM_API_KEY", "custom-key-0123456789");
  ASSERT_TRUE(call("custom", request("hi")).has_value());
  const RecordedRequest seen = only_request();
  EXPECT_EQ(seen.path, "/custom/v1/chat/completions");
  EXPECT_EQ(seen.header("authorization"), "Bearer custom-key-0123456789");
}

TEST_F(OpenAICompatTest, OpenRouterHeaders) {
  auto t = openai_compat_target("openrouter", config_, project::Root{root_});
  ASSERT_TRUE(t.has_value());
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"HTTP-Referer", "http://gateway.test:7000"}, {"X-Title", "orv-memory-extraction"}};
  EXPECT_EQ(t->headers, defaults);

  set("ORV_OPENROUTER_BASE_URL", standin_.base_url().c_str());
  set("OPENROUTER_API_KEY", "or-key-0123456789");
  set("OPENROUTER_HTTP_REFERER", "https://example.test/app");
  set("OPENROUTER_APP_TITLE", "My Title");
  ASSERT_TRUE(call("openrouter", request("hi")).has_value());
  const RecordedRequest seen = only_request();
  EXPECT_EQ(seen.header("http-referer"), "https://example.test/app");
  EXPECT_EQ(seen.header("x-title"), "My Title");
}

TEST_F(OpenAICompatTest, TheProductProxy) {
  const auto unset = call("orv", request("hi"));
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().message(), "orv managed provider requires ORV_LLM_PROXY_URL");
  set("ORV_LLM_PROXY_URL", "");
  EXPECT_FALSE(openai_compat_target("orv", config_).has_value());

  // The address is used as it is, with no path added.
  set("ORV_LLM_PROXY_URL", (standin_.base_url() + "/proxy/chat/completions").c_str());
  ASSERT_TRUE(call("orv", request("hi")).has_value());
  RecordedRequest seen = only_request();
  EXPECT_EQ(seen.path, "/proxy/chat/completions");
  EXPECT_EQ(seen.header("authorization"), "Bearer :");
  EXPECT_EQ(json::parse(seen.body)["model"], "accounts/fireworks/models/deepseek-v4p1-flash");

  struct Case {
    const char* orv_token;
    const char* qo_token;
    const char* orv_user;
    const char* qo_user;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"tok", "qo-tok", "user", "qo-user", "tok:user"},
      {nullptr, "qo-tok", nullptr, "qo-user", "qo-tok:qo-user"},
      {"", "qo-tok", "", "qo-user", ":"},  // set though empty: the older names are not read
      {"tok", nullptr, nullptr, nullptr, "tok:"},
  };
  for (const Case& c : cases) {
    set("ORV_TOKEN", c.orv_token);
    set("QO_TOKEN", c.qo_token);
    set("ORV_USER_ID", c.orv_user);
    set("QO_USER_ID", c.qo_user);
    EXPECT_EQ(openai_compat_target("orv", config_)->key, c.key);
  }

  // A blank background model is no setting; a set one goes through the alias table.
  set("ORV_BACKGROUND_MODEL", "   ");
  EXPECT_EQ(openai_compat_target("orv", config_)->model, "accounts/fireworks/models/deepseek-v4p1-flash");
  set("ORV_BACKGROUND_MODEL", " accounts/fireworks/models/kimi-k2p5 ");
  EXPECT_EQ(openai_compat_target("orv", config_)->model, "accounts/fireworks/models/kimi-k3p1-pro");
  set("ORV_BACKGROUND_MODEL", nullptr);
  set("ORV_MEMORY_EXTRACTION_MODEL", "accounts/fireworks/models/gpt-oss-120b");
  EXPECT_EQ(openai_compat_target("orv", config_)->model, "accounts/fireworks/models/deepseek-v4p1-flash");
  // Fireworks names go through the alias table too; other rows' do not.
  EXPECT_EQ(openai_compat_target("fireworks", config_)->model, "accounts/fireworks/models/deepseek-v4p1-flash");
  EXPECT_EQ(openai_compat_target("together", config_)->model, "accounts/fireworks/models/gpt-oss-120b");
}

TEST_F(OpenAICompatTest, UnknownNamesAreNotInTheTable) {
  for (const char* name : {"anthropic", "ollama", "claude", "lmstudio", "OpenAI", ""}) {
    EXPECT_FALSE(is_openai_compat_provider(name)) << name;
    const auto t = openai_compat_target(name, config_);
    ASSERT_FALSE(t.has_value()) << name;
    EXPECT_EQ(t.error().message(), std::string("Unknown provider: ") + name);
  }
  for (const char* name : {"openai", "google", "groq", "xai", "mistral", "deepseek", "together", "fireworks",
                           "kimi", "kimi-cli", "openrouter", "custom", "orv"}) {
    EXPECT_TRUE(is_openai_compat_provider(name)) << name;
  }
}

TEST_F(OpenAICompatTest, RequestBody) {
  // No system text: the user message alone; an empty one is still sent.
  ASSERT_TRUE(openai_compat_complete(target(), request("u")).has_value());
  json body = json::parse(only_request().body);
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"u"}])"));
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["model"], "m");
  EXPECT_FALSE(body.contains("response_format"));

  standin_.reset();
  ASSERT_TRUE(openai_compat_complete(target(), request("u", "")).has_value());
  body = json::parse(only_request().body);
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"system","content":""},{"role":"user","content":"u"}])"));

  const StructuredSchema schema{"facts", "not sent here",
                                            json::parse(R"({"type":"object","required":["a"]})")};
  standin_.reset();
  ASSERT_TRUE(openai_compat_complete(target(), request("u", "sys", &schema)).has_value());
  const std::string raw = only_request().body;
  EXPECT_EQ(json::parse(raw)["response_format"],
            json::parse(R"({"type":"json_schema","json_schema":{"name":"facts","strict":true,)"
                        R"("schema":{"type":"object","required":["a"]}}})"));
  EXPECT_EQ(raw.find("not sent here"), std::string::npos);
  EXPECT_TRUE(raw.starts_with(R"({"model":"m","messages":[{"role":"system")")) << raw;
}

TEST_F(OpenAICompatTest, MaxTokensAreAThirdOfTheTextWithinBounds) {
  const std::vector<std::pair<std::size_t, int>> cases = {
      {0, 4096}, {12290, 4096}, {12291, 4097}, {15000, 5000}, {24576, 8192}, {24579, 8192}, {50014, 8192}};
  for (const auto& [bytes, tokens] : cases) {
    const json body = json::parse(openai_compat_request_body("m", request(std::string(bytes, 'x'))));
    EXPECT_EQ(body["max_tokens"], tokens) << bytes;
  }
}

TEST_F(OpenAICompatTest, RepliesAndFailures) {
  const std::string no_content = "OpenAI-compat API error: reply without choices[0].message.content";
  enum Outcome { kText, kError, kErrorStart };
  struct Case {
    const char* what;
    StandinReply reply;
    Outcome outcome;
    std::string text;  // the reply, the error, or the error's start
  };
  const std::vector<Case> cases = {
      {"empty content", orv::testing::chat_text(""), kText, ""},
      {"no choices", orv::testing::status_reply(200, R"({"id":"x"})"), kError, no_content},
      {"empty choices", orv::testing::status_reply(200, R"({"choices":[]})"), kError, no_content},
      {"null content", orv::testing::status_reply(200, R"({"choices":[{"message":{"content":null}}]})"), kError,
       no_content},
      {"no message", orv::testing::status_reply(200, R"({"choices":[{"finish_reason":"stop"}]})"), kError,
       no_content},
      {"status with body",
       orv::testing::status_reply(400, R"({"error":{"message":"response_format json_schema unsupported"}})"),
       kError, R"(OpenAI-compat API error: {"error":{"message":"response_format json_schema unsupported"}})"},
      {"status without body", orv::testing::status_reply(503, ""), kError, "OpenAI-compat API error: "},
      {"malformed", orv::testing::malformed_json(), kErrorStart, "error decoding response body: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin_.queue(c.reply);
    const auto reply = openai_compat_complete(target(), request("u"));
    if (c.outcome == kText) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      EXPECT_EQ(*reply, c.text);
    } else {
      ASSERT_FALSE(reply.has_value()) << *reply;
      if (c.outcome == kError) {
        EXPECT_EQ(reply.error().message(), c.text);
      } else {
        EXPECT_TRUE(reply.error().message().starts_with(c.text)) << reply.error().message();
      }
    }
  }

  // A cut reply is the client's transport error.
  StandinReply cut = orv::testing::chat_text("a long enough reply to cut in half");
  cut.cut = true;
  standin_.queue(cut);
  const auto reply = openai_compat_complete(target(), request("u"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message().starts_with("error sending request for url (")) << reply.error().message();
}

TEST_F(OpenAICompatTest, TruncatedReplyWarnsOnceAndKeepsItsText) {
  standin_.queue(orv::testing::chat_text("[{\"a\":1},{\"b\"", "length"));
  ::testing::internal::CaptureStderr();
  const auto reply = openai_compat_complete(target(), request("u"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[extraction] WARN: compat response truncated at max_tokens \xE2\x80\x94 batch too large; complete "
            "entries will be salvaged\n");
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply, "[{\"a\":1},{\"b\"");
}

TEST_F(OpenAICompatTest, KeysNeverReachErrors) {
  const std::string key = "sk-echoed-0123456789abcdef";
  set("ANTHROPIC_API_KEY", "sk-ant-other-0123456789abcdef");
  standin_.queue(orv::testing::status_reply(
      401, "{\"error\":\"bad key " + key + "\",\"auth\":\"Bearer " + key + "\",\"also\":\"sk-ant-other-0123456789abcdef\"}"));
  const auto reply = openai_compat_complete(target(key), request("u"));
  ASSERT_FALSE(reply.has_value());
  const std::string message = reply.error().chain();
  EXPECT_EQ(message.find(key), std::string::npos) << message;
  EXPECT_EQ(message.find("sk-ant-other-0123456789abcdef"), std::string::npos) << message;
  EXPECT_NE(message.find("Bearer sk-e...cdef"), std::string::npos) << message;

  // An address with user information is shown without it.
  OpenAICompatTarget closed = target(key);
  closed.endpoint = "http://someone:pass-secret@127.0.0.1:1/v1/chat/completions";
  const auto refused = openai_compat_complete(closed, request("u"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().chain().find("pass-secret"), std::string::npos) << refused.error().chain();
  EXPECT_TRUE(refused.error().message().starts_with("error sending request for url (http://127.0.0.1:1/"))
      << refused.error().message();
}

TEST_F(OpenAICompatTest, ASilentServerFailsWithinTheLimit) {
  standin_.queue(orv::testing::never_answers());
  const auto start = std::chrono::steady_clock::now();
  const auto reply = openai_compat_complete(target(), request("u"));  // T = 10
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply.has_value());
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_TRUE(reply.error().message().starts_with("error sending request for url (")) << reply.error().message();
  standin_.release();
}

}  // namespace
}  // namespace orv::llm
