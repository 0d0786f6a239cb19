/*
 * Checks what each provider name resolves to: transport, endpoint, key, model or error text. A
 * test writes its console settings as a map, which lookup wraps as a SettingLookup; target and
 * failure pass it to provider_target and unpack the optional and the Result inside. The fixture
 * first clears the environment variables that the table and the LLM layer read for these rows, so
 * each test starts from the defaults and sets only what it needs. Expected values are written out
 * here by hand, so a changed default or path shows up as a failed comparison.
 */
#include "workflow/providers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace orv::workflow {
namespace {

using Settings = std::map<std::string, std::string, std::less<>>;

// The returned function keeps a reference to the map, so the map must outlive it. target and
// failure use it within a single call, while their argument is still alive. The transparent
// std::less<> of Settings lets find take the string_view without building a string.
SettingLookup lookup(const Settings& settings) {
  return [&settings](std::string_view key) -> std::optional<std::string> {
    const auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };
}

// Returns the filled row. An unknown name and a failed row are reported with different texts, and
// the default target is returned in both cases, so the calling test goes on to its own
// comparisons.
ProviderTarget target(std::string_view provider, const Settings& settings = {}) {
  auto row = provider_target(provider, lookup(settings));
  if (!row) {
    ADD_FAILURE() << provider << ": not in the table";
    return {};
  }
  if (!*row) {
    ADD_FAILURE() << provider << ": " << row->error().message();
    return {};
  }
  return **row;
}

// The counterpart of target: it wants a known name whose Result is a failure. `!row` has to be
// tested first, since `*row` may only be read when the optional holds something.
std::string failure(std::string_view provider, const Settings& settings = {}) {
  auto row = provider_target(provider, lookup(settings));
  if (!row || *row) {
    ADD_FAILURE() << provider << ": expected a failure";
    return {};
  }
  return row->error().message();
}

class WorkflowProviders : public ::testing::Test {
 protected:
  // Variables set on the developer's machine would otherwise change hosts, keys and models. A new
  // row with its own base-address variable needs that name added here.
  void SetUp() override {
    for (const char* name :
         {"ORV_LLM_PROXY_URL", "ORV_TOKEN", "QO_TOKEN", "ORV_USER_ID", "QO_USER_ID",
          "ORV_BACKGROUND_MODEL", "ORV_ANTHROPIC_BASE_URL", "ORV_OPENAI_BASE_URL",
          "ORV_GROQ_BASE_URL", "ORV_GOOGLE_BASE_URL", "ORV_XAI_BASE_URL", "ORV_DEEPSEEK_BASE_URL",
          "ORV_MISTRAL_BASE_URL", "ORV_OPENROUTER_BASE_URL", "ORV_TOGETHER_BASE_URL",
          "ORV_FIREWORKS_BASE_URL", "ORV_KIMI_BASE_URL"}) {
      env_.set(name, nullptr);
    }
  }
  // Test bodies change variables through this same guard. gtest builds a new fixture for each
  // test, so no two tests share one.
  orv::testing::EnvGuard env_;
};

TEST_F(WorkflowProviders, HostedChatRowsTakeTheirKeyModelAndPath) {
  struct Row {
    std::string provider, key_setting, model_setting, default_model, path;
  };
  // The table in providers.cpp is local to that file, so its values are repeated here. The path
  // differs by provider: "groq" has "/openai" before "/v1", and "google" uses "/v1beta/openai".
  const std::vector<Row> rows = {
      {"openai", "openai_api_key", "openai_model", "gpt-4o", "/v1/chat/completions"},
      {"groq", "groq_api_key", "groq_model", "llama-3.3-70b-versatile",
       "/openai/v1/chat/completions"},
      {"google", "google_api_key", "google_model", "gemini-2.5-flash",
       "/v1beta/openai/chat/completions"},
      {"xai", "xai_api_key", "xai_model", "grok-3", "/v1/chat/completions"},
      {"deepseek", "deepseek_api_key", "deepseek_model", "deepseek-chat", "/v1/chat/completions"},
      {"mistral", "mistral_api_key", "mistral_model", "mistral-large-latest",
       "/v1/chat/completions"},
      {"openrouter", "openrouter_api_key", "openrouter_model", "openai/gpt-4o",
       "/api/v1/chat/completions"},
      {"together", "together_api_key", "together_model", "moonshotai/Kimi-K2.6",
       "/v1/chat/completions"},
      {"fireworks", "fireworks_api_key", "fireworks_model", "accounts/fireworks/models/kimi-k3",
       "/inference/v1/chat/completions"},
      {"kimi", "kimi_api_key", "kimi_model", "kimi-k2.6", "/v1/chat/completions"},
      {"kimi-cli", "kimi_api_key", "kimi_model", "kimi-k2.6", "/v1/chat/completions"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider);
    // With no settings at all the key is empty and the model is the row's default.
    const ProviderTarget bare = target(row.provider);
    EXPECT_EQ(bare.transport, LlmTransport::chat_completions);
    // Only the scheme and the end of the address are compared, so the host name itself is not
    // fixed by this test.
    EXPECT_TRUE(bare.endpoint.starts_with("https://")) << bare.endpoint;
    EXPECT_TRUE(bare.endpoint.ends_with(row.path)) << bare.endpoint;
    EXPECT_EQ(bare.api_key, "");
    EXPECT_EQ(bare.model, row.default_model);

    // For "fireworks" this also shows that an id without a replacement, such as "model-1", passes
    // through normalize_model_id unchanged.
    const ProviderTarget set =
        target(row.provider, {{row.key_setting, "key-1"}, {row.model_setting, "model-1"}});
    EXPECT_EQ(set.api_key, "key-1");
    EXPECT_EQ(set.model, "model-1");
  }
  // "kimi-cli" is the Moonshot endpoint like "kimi", not a program.
  EXPECT_EQ(target("kimi-cli"), target("kimi"));
}

TEST_F(WorkflowProviders, HostsComeFromTheBaseAddressSettings) {
  // This base ends in "/" and the one for Anthropic below does not; the groq endpoint must still
  // have a single slash before "openai".
  env_.set("ORV_GROQ_BASE_URL", "http://127.0.0.1:9/");
  EXPECT_EQ(target("groq").endpoint, "http://127.0.0.1:9/openai/v1/chat/completions");
  env_.set("ORV_ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
  const ProviderTarget anthropic = target("anthropic", {{"anthropic_api_key", "ak"}});
  EXPECT_EQ(anthropic.transport, LlmTransport::anthropic_messages);
  EXPECT_EQ(anthropic.endpoint, "http://127.0.0.1:9/v1/messages");
  EXPECT_EQ(anthropic.api_key, "ak");
  EXPECT_EQ(anthropic.model, "claude-sonnet-4-20250514");
  EXPECT_EQ(target("anthropic", {{"claude_model", "m"}}).model, "m");
}

TEST_F(WorkflowProviders, NamesMatchExactly) {
  env_.set("ORV_LLM_PROXY_URL", "http://127.0.0.1:9/v1/chat");
  const Settings custom = {{"custom_llm_base_url", "http://127.0.0.1:9"}};
  // has_value looks at the outer optional only, so a row that failed would still count as listed.
  // The proxy address and custom base set above let "orv" and "custom" be formed as well.
  for (const std::string_view name : kWorkflowProviders) {
    EXPECT_TRUE(provider_target(name, lookup(custom)).has_value()) << name;
  }
  // Near misses: other case, a space before or after, the empty name, and names that merely
  // resemble a listed one.
  for (const char* name : {"OpenAI", " openai", "openai ", "", "claude", "lmstudio", "ORV"}) {
    EXPECT_FALSE(provider_target(name, lookup(custom)).has_value()) << "\"" << name << "\"";
  }
}

TEST_F(WorkflowProviders, FireworksModelsAreRenamed) {
  // Two retired ids are replaced, each by a different model, while the default "kimi-k3" below
  // stays as it is.
  EXPECT_EQ(target("fireworks", {{"fireworks_model", "accounts/fireworks/models/kimi-k2p6"}}).model,
            "accounts/fireworks/models/kimi-k3p1-pro");
  EXPECT_EQ(
      target("fireworks", {{"fireworks_model", "accounts/fireworks/models/gpt-oss-120b"}}).model,
      "accounts/fireworks/models/deepseek-v4p1-flash");
  EXPECT_EQ(target("fireworks").model, "accounts/fireworks/models/kimi-k3");
  // Other providers keep a retired id as written.
  EXPECT_EQ(target("together", {{"together_model", "accounts/fireworks/models/kimi-k2p6"}}).model,
            "accounts/fireworks/models/kimi-k2p6");
}

TEST_F(WorkflowProviders, ClaudeCliHasAModelOnly) {
  // The Anthropic key is given on purpose, to show that this row leaves it out.
  const ProviderTarget cli = target("claude-cli", {{"anthropic_api_key", "ak"}});
  EXPECT_EQ(cli.transport, LlmTransport::claude_cli);
  EXPECT_EQ(cli.endpoint, "");
  EXPECT_EQ(cli.api_key, "");
  EXPECT_EQ(cli.model, "sonnet");
  EXPECT_EQ(target("claude-cli", {{"cli_model", "opus"}}).model, "opus");
}

TEST_F(WorkflowProviders, OllamaEndpointHasOneSlashAndNoKey) {
  // No slash, one and two must all lead to the same endpoint.
  for (const char* base : {"http://127.0.0.1:9", "http://127.0.0.1:9/", "http://127.0.0.1:9//"}) {
    const ProviderTarget row = target("ollama", {{"ollama_base_url", base}, {"ollama_model", "q"}});
    EXPECT_EQ(row.endpoint, "http://127.0.0.1:9/v1/chat/completions") << base;
    EXPECT_EQ(row.api_key, "");
    EXPECT_EQ(row.model, "q");
  }
  // Without settings the address comes from the LLM layer, and the model stays empty because this
  // row has no default model.
  const ProviderTarget local = target("ollama");
  EXPECT_EQ(local.endpoint, "http://localhost:11434/v1/chat/completions");
  EXPECT_EQ(local.model, "");
}

TEST_F(WorkflowProviders, CustomEndpointGetsThePathOnce) {
  struct Case {
    std::string base, endpoint;
  };
  // The first case already names the endpoint and the next two lack the path. The last two name it
  // with one or two slashes after it, which would get the path twice if the ending were tested
  // before the slashes were removed.
  const std::vector<Case> cases = {
      {"http://h:1/v1/chat/completions", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1/", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1/chat/completions/", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1/chat/completions//", "http://h:1/v1/chat/completions"},
  };
  for (const Case& c : cases) {
    const ProviderTarget row = target("custom", {{"custom_llm_base_url", c.base}});
    EXPECT_EQ(row.endpoint, c.endpoint) << c.base;
    EXPECT_EQ(row.model, "");
    EXPECT_EQ(row.api_key, "");
  }
  const ProviderTarget keyed = target(
      "custom",
      {{"custom_llm_base_url", "http://h:1"}, {"custom_llm_api_key", "ck"}, {"custom_llm_model", "cm"}});
  EXPECT_EQ(keyed.api_key, "ck");
  EXPECT_EQ(keyed.model, "cm");
  EXPECT_EQ(failure("custom"), "custom provider requires custom_llm_base_url");
  // An empty setting must fail with the same text as a missing one.
  EXPECT_EQ(failure("custom", {{"custom_llm_base_url", ""}}),
            "custom provider requires custom_llm_base_url");
}

TEST_F(WorkflowProviders, ManagedProviderTakesTheEnvironmentOnly) {
  // Settings that other rows would use; neither may reach the "orv" row.
  const Settings ignored = {{"openai_api_key", "x"}, {"custom_llm_model", "x"}};
  EXPECT_EQ(failure("orv", ignored), "orv managed provider requires ORV_LLM_PROXY_URL");
  // A proxy variable that is set but empty counts as missing.
  env_.set("ORV_LLM_PROXY_URL", "");
  EXPECT_EQ(failure("orv"), "orv managed provider requires ORV_LLM_PROXY_URL");

  env_.set("ORV_LLM_PROXY_URL", "http://127.0.0.1:9/v1/chat");
  ProviderTarget row = target("orv", ignored);
  EXPECT_EQ(row.transport, LlmTransport::chat_completions);
  EXPECT_EQ(row.endpoint, "http://127.0.0.1:9/v1/chat");
  // With no token and no user id only the separator is left.
  EXPECT_EQ(row.api_key, ":");
  EXPECT_EQ(row.model, "accounts/fireworks/models/deepseek-v4p1-flash");

  // The variables pile up from here on, so the order of these steps matters. First only the QO_
  // pair is set, then ORV_TOKEN replaces the token alone and gives "ot:qu", and last ORV_USER_ID
  // completes "ot:ou".
  env_.set("QO_TOKEN", "qt");
  env_.set("QO_USER_ID", "qu");
  EXPECT_EQ(target("orv").api_key, "qt:qu");
  env_.set("ORV_TOKEN", "ot");
  EXPECT_EQ(target("orv").api_key, "ot:qu");
  env_.set("ORV_USER_ID", "ou");
  EXPECT_EQ(target("orv").api_key, "ot:ou");

  // The model from the environment is renamed when retired and kept when unknown, as "my-model"
  // shows next.
  env_.set("ORV_BACKGROUND_MODEL", "accounts/fireworks/models/kimi-k2p5");
  EXPECT_EQ(target("orv").model, "accounts/fireworks/models/kimi-k3p1-pro");
  env_.set("ORV_BACKGROUND_MODEL", "my-model");
  EXPECT_EQ(target("orv").model, "my-model");
}

}  // namespace
}  // namespace orv::workflow
