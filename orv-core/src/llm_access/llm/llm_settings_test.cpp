// Tests of provider resolution, the model table and the verification mode,
// against real gateway.db files and memory.toml in a temporary memory root.
#include "llm/llm_settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/config_env.h"

namespace orv::llm {
namespace {
namespace fs = std::filesystem;
using config::memory_config::ExtractionConfig;
using config::memory_config::ExtractionOllama;
using config::memory_config::MemoryConfig;

// Every variable these settings read, cleared for each test.
constexpr const char* kVariables[] = {
    "ORV_MEMORY_EXTRACTION_PROVIDER", "ORV_MEMORY_EXTRACTION_MODEL", "ORV_EXTRACT_VERIFY", "DEBUG",
    "CLI_MODEL", "OLLAMA_MODEL", "OPENAI_MODEL", "GOOGLE_MODEL", "GROQ_MODEL", "DEEPSEEK_MODEL",
    "XAI_MODEL", "MISTRAL_MODEL", "OPENROUTER_MODEL", "TOGETHER_MODEL", "FIREWORKS_MODEL",
    "KIMI_MODEL", "MOONSHOT_MODEL",
};

class LlmSettingsTest : public config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (const char* name : kVariables) set(name, nullptr);
    memory_root_ = root_ / "memory-root";
    fs::create_directories(memory_root_);
    set("ORV_MEMORY_ROOT", memory_root_.c_str());
  }

  fs::path gateway_db() const { return memory_root_ / "MCP-servers" / "orv-console" / "gateway.db"; }

  // A gateway.db at `path` holding these settings (a null value is stored as NULL).
  static void make_gateway_db(const fs::path& path, const std::map<std::string, std::optional<std::string>>& rows) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [key, value] : rows) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO gateway_settings VALUES (?1, ?2)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (value) {
        sqlite3_bind_text(st, 2, value->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(st, 2);
      }
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  static MemoryConfig with_provider(const std::string& provider) {
    MemoryConfig config;
    config.extraction = ExtractionConfig{};
    config.extraction->provider = provider;
    return config;
  }

  fs::path memory_root_;
};

constexpr std::string_view kNotConfigured =
    "LLM not configured; set extraction.provider to auto (uses gateway LLM), or anthropic, ollama, claude, "
    "openai, google, groq, deepseek, xai, mistral, openrouter, or script";
constexpr std::string_view kSkip =
    "no_provider_configured_skip: no LLM provider configured yet \xE2\x80\x94 skipping extraction until a "
    "provider is selected in Settings";

TEST_F(LlmSettingsTest, ResolveProviderFromEachSource) {
  ASSERT_EQ(kNotConfigured.size(), 169u);
  struct Case {
    const char* what;
    const char* env_provider;  // ORV_MEMORY_EXTRACTION_PROVIDER, nullptr: unset
    std::map<std::string, std::optional<std::string>> gateway;  // empty: no gateway.db
    std::optional<std::string> toml_provider;
    std::string expected;  // the name, or the whole error text
    bool error;
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", nullptr, {}, std::nullopt, std::string(kSkip), true},
      {"console llm_provider", nullptr, {{"llm_provider", " OpenAI "}}, std::nullopt, "openai", false},
      {"gateway is auto", nullptr, {{"llm_provider", " OpenAI "}}, "gateway", "openai", false},
      {"console says none", nullptr, {{"llm_provider", "none"}}, std::nullopt, std::string(kNotConfigured), true},
      {"console says empty", nullptr, {{"llm_provider", ""}}, std::nullopt, std::string(kNotConfigured), true},
      {"console says auto", nullptr, {{"llm_provider", "Auto"}}, std::nullopt, std::string(kSkip), true},
      {"console value not text", nullptr, {{"llm_provider", std::nullopt}}, "auto", std::string(kSkip), true},
      {"console has no llm_provider", nullptr, {{"other", "groq"}}, "auto", std::string(kSkip), true},
      {"environment lower-cased", " Anthropic ", {{"llm_provider", "groq"}}, "ollama", "anthropic", false},
      {"console extractor provider", nullptr, {{"memory_extractor_provider", "Groq"}}, "ollama", "groq", false},
      {"memory.toml as written", nullptr, {}, "Anthropic", "Anthropic", false},
      {"memory.toml heuristic", nullptr, {}, "heuristic", std::string(kNotConfigured), true},
      {"memory.toml none", nullptr, {{"llm_provider", "groq"}}, "none", std::string(kNotConfigured), true},
      {"unknown names pass", "lmstudio", {}, std::nullopt, "lmstudio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(memory_root_ / "MCP-servers");
    set("ORV_MEMORY_EXTRACTION_PROVIDER", c.env_provider);
    if (!c.gateway.empty()) make_gateway_db(gateway_db(), c.gateway);
    const MemoryConfig config = c.toml_provider ? with_provider(*c.toml_provider) : MemoryConfig{};
    const auto got = resolve_provider(config);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.expected);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST_F(LlmSettingsTest, AutoDetectionIgnoresTheWorkingFolder) {
  // A gateway.db planted where the process runs is not this install's.
  make_gateway_db(cwd_ / "MCP-servers" / "orv-console" / "gateway.db", {{"llm_provider", "groq"}});
  const auto got = resolve_provider(MemoryConfig{});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("no_provider_configured_skip")) << got.error().message();
}

TEST_F(LlmSettingsTest, AutoDetectionNamesItsSourceUnderDebug) {
  make_gateway_db(gateway_db(), {{"llm_provider", "XAI"}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_provider(MemoryConfig{}).value_or(""), "xai");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_provider(MemoryConfig{}).value_or(""), "xai");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[extraction] auto-detected gateway provider: xai (from " + gateway_db().string() + ")\n");
}

TEST_F(LlmSettingsTest, ModelDefaultsGatewayKeysAndVariables) {
  struct Row {
    const char* provider;
    const char* gateway_key;  // nullptr: none
    const char* variable;     // nullptr: none
    const char* fallback;
  };
  const std::vector<Row> rows = {
      {"anthropic", "claude_model", nullptr, "claude-haiku-4-5"},
      {"claude", "cli_model", "CLI_MODEL", "sonnet"},
      {"claude-cli", "cli_model", "CLI_MODEL", "sonnet"},
      {"ollama", "ollama_model", "OLLAMA_MODEL", "qwen2.5:3b-instruct"},
      {"openai", "openai_model", "OPENAI_MODEL", "gpt-4o-mini"},
      {"google", "google_model", "GOOGLE_MODEL", "gemini-2.5-flash"},
      {"groq", "groq_model", "GROQ_MODEL", "llama-3.3-70b-versatile"},
      {"deepseek", "deepseek_model", "DEEPSEEK_MODEL", "deepseek-chat"},
      {"xai", "xai_model", "XAI_MODEL", "grok-3"},
      {"mistral", "mistral_model", "MISTRAL_MODEL", "mistral-large-latest"},
      {"openrouter", "openrouter_model", "OPENROUTER_MODEL", "openai/gpt-4o-mini"},
      {"together", "together_model", "TOGETHER_MODEL", "moonshotai/Kimi-K2.6"},
      {"fireworks", "fireworks_model", "FIREWORKS_MODEL", "accounts/fireworks/models/kimi-k3p1-pro"},
      {"kimi", "kimi_model", "KIMI_MODEL", "kimi-k2.6"},
      {" Kimi-CLI ", "kimi_model", "KIMI_MODEL", "kimi-k2.6"},
      {"lmstudio", "lmstudio_model", nullptr, "default"},
      {"llamacpp", "llamacpp_model", nullptr, "default"},
      {"custom", "custom_llm_model", nullptr, "default"},
      {"orv", nullptr, nullptr, "accounts/fireworks/models/deepseek-v4p1-flash"},
      {"something-else", nullptr, nullptr, "gpt-4o-mini"},
  };
  const MemoryConfig config;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider);
    fs::remove_all(memory_root_ / "MCP-servers");
    EXPECT_EQ(extraction_model_config(config, row.provider), row.fallback);
    if (row.variable) {
      set(row.variable, " from-env ");
      EXPECT_EQ(extraction_model_config(config, row.provider), " from-env ");  // as it stands
    }
    // A gateway row for every key of the table: only the provider's own counts.
    std::map<std::string, std::optional<std::string>> settings;
    for (const Row& other : rows) {
      if (other.gateway_key) settings[other.gateway_key] = std::string("gw-") + other.gateway_key;
    }
    make_gateway_db(gateway_db(), settings);
    EXPECT_EQ(extraction_model_config(config, row.provider),
              row.gateway_key ? std::string("gw-") + row.gateway_key
                              : (row.variable ? std::string(" from-env ") : std::string(row.fallback)));
    if (row.variable) set(row.variable, nullptr);
  }
}

TEST_F(LlmSettingsTest, ModelSourcesInOrder) {
  // Every source set; removing the winner each time uncovers the next one.
  set("ORV_MEMORY_EXTRACTION_MODEL", " env-any ");
  make_gateway_db(gateway_db(), {{"memory_extractor_model", " gw-any "}, {"ollama_model", "gw-ollama"}});
  set("OLLAMA_MODEL", "env-ollama");
  MemoryConfig config = with_provider("ollama");
  config.extraction->ollama = ExtractionOllama{};
  config.extraction->ollama->model = " toml-ollama ";

  EXPECT_EQ(extraction_model_config(config, "ollama"), "env-any");
  set("ORV_MEMORY_EXTRACTION_MODEL", "   ");  // blank counts as unset
  EXPECT_EQ(extraction_model_config(config, "ollama"), "gw-any");
  fs::remove(gateway_db());
  make_gateway_db(gateway_db(), {{"memory_extractor_model", ""}, {"ollama_model", "gw-ollama"}});
  EXPECT_EQ(extraction_model_config(config, "ollama"), "gw-ollama");
  fs::remove(gateway_db());
  EXPECT_EQ(extraction_model_config(config, "ollama"), "toml-ollama");
  // The table's model counts only when memory.toml names a provider.
  config.extraction->provider = "";
  EXPECT_EQ(extraction_model_config(config, "ollama"), "env-ollama");
  set("OLLAMA_MODEL", nullptr);
  EXPECT_EQ(extraction_model_config(config, "ollama"), "qwen2.5:3b-instruct");
}

TEST_F(LlmSettingsTest, ModelEdgeCases) {
  const MemoryConfig none;
  set("MOONSHOT_MODEL", "x");
  EXPECT_EQ(extraction_model_config(none, "kimi"), "x");
  set("KIMI_MODEL", "");
  EXPECT_EQ(extraction_model_config(none, "kimi"), "");  // set, though empty: MOONSHOT_MODEL is not read
  set("OPENAI_MODEL", "");
  EXPECT_EQ(extraction_model_config(none, "openai"), "");

  // Each provider reads its own memory.toml table; the rest share openai_compat.
  write(memory_root_ / "memory.toml",
        "[extraction]\nprovider = \"groq\"\n"
        "[extraction.anthropic]\nmodel = \"toml-anthropic\"\n"
        "[extraction.claude]\nmodel = \"toml-claude\"\n"
        "[extraction.openai_compat]\nmodel = \"toml-compat\"\n");
  const auto config = MemoryConfig::load();
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(extraction_model_config(*config, "anthropic"), "toml-anthropic");
  EXPECT_EQ(extraction_model_config(*config, "claude-cli"), "toml-claude");
  EXPECT_EQ(extraction_model_config(*config, "groq"), "toml-compat");
  EXPECT_EQ(extraction_model_config(*config, "orv"), "toml-compat");
}

TEST_F(LlmSettingsTest, ReadsWaitOutTheConsolesWriteLock) {
  make_gateway_db(gateway_db(), {{"llm_provider", "openai"}, {"memory_extractor_model", "gpt-x"}});
  // The console holding its write lock for 2.5 s: a reader that gave up
  // sooner would fall back to "no provider" and the default model.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(gateway_db().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Result<std::string> provider = fail("not run");
  std::string model;
  std::thread resolving([&] { provider = resolve_provider(MemoryConfig{}); });
  std::thread modelling([&] { model = extraction_model_config(MemoryConfig{}, "openai"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  resolving.join();
  modelling.join();
  sqlite3_close(writer);
  EXPECT_EQ(provider.value_or(provider.error().message()), "openai");
  EXPECT_EQ(model, "gpt-x");
}

TEST_F(LlmSettingsTest, VerifyMode) {
  struct Case {
    const char* verify;    // ORV_EXTRACT_VERIFY
    const char* provider;  // ORV_MEMORY_EXTRACTION_PROVIDER
    const char* model;     // ORV_MEMORY_EXTRACTION_MODEL
    bool with_config;
    VerifyMode expected;
  };
  const std::vector<Case> cases = {
      {" On ", "openai", "gpt-4o", true, VerifyMode::Enforce},
      {"enforce", nullptr, nullptr, false, VerifyMode::Enforce},
      {"TRUE", nullptr, nullptr, true, VerifyMode::Enforce},
      {"1", nullptr, nullptr, true, VerifyMode::Enforce},
      {"off", "ollama", "x", true, VerifyMode::Off},
      {"0", nullptr, nullptr, false, VerifyMode::Off},
      {"False", nullptr, nullptr, false, VerifyMode::Off},
      {"log", "openai", "gpt-4o", true, VerifyMode::Log},
      {"maybe", "openai", "gpt-4o", false, VerifyMode::Log},  // no configuration: Log
      {nullptr, "openai", "gpt-4o", true, VerifyMode::Off},
      {"", "openai", "gpt-4o-mini", true, VerifyMode::Log},
      {nullptr, "anthropic", "claude-sonnet-4", true, VerifyMode::Off},
      {nullptr, "anthropic", "Claude-Haiku-4-5", true, VerifyMode::Log},
      {nullptr, "claude-cli", "tiny-thing", true, VerifyMode::Log},
      {nullptr, "kimi", "some-Small", true, VerifyMode::Log},
      {nullptr, "ollama", "llama-3.3-70b-versatile", true, VerifyMode::Log},  // not a listed provider
      {nullptr, "groq", "gpt-4o", true, VerifyMode::Log},
      {nullptr, "google", "qwen2.5:3b-instruct", true, VerifyMode::Log},   // "3b"
      {nullptr, "google", "llama-3.3-70b-versatile", true, VerifyMode::Off},  // 70 is above 13
      {nullptr, "google", "m-13b", true, VerifyMode::Log},                  // at the limit
      {nullptr, "google", "m-14b", true, VerifyMode::Off},
      {nullptr, "google", "m-2.5b-x", true, VerifyMode::Log},
      {nullptr, "google", "m-70b-then-7b", true, VerifyMode::Log},  // the scan goes on past 70b
      {nullptr, "google", "m-7bit", true, VerifyMode::Off},         // a letter after the b
      {nullptr, "google", "m-7b2", true, VerifyMode::Off},          // a digit after the b
      {nullptr, "google", "m-1.2.3b", true, VerifyMode::Off},       // not a number
      {nullptr, "google", "m-8B", true, VerifyMode::Log},           // compared in lower case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verify ? c.verify : "<unset>") + " " + (c.provider ? c.provider : "") + " " +
                 (c.model ? c.model : ""));
    set("ORV_EXTRACT_VERIFY", c.verify);
    set("ORV_MEMORY_EXTRACTION_PROVIDER", c.provider);
    set("ORV_MEMORY_EXTRACTION_MODEL", c.model);
    const MemoryConfig config;
    EXPECT_EQ(verify_extraction(c.with_config ? &config : nullptr), c.expected);
  }
}

TEST_F(LlmSettingsTest, VerifyModeKeepsAutoAsAuto) {
  // "auto" is not resolved through the console: the automatic rule sees
  // "auto", an unlisted provider, even when the console names openai.
  make_gateway_db(gateway_db(), {{"llm_provider", "openai"}, {"openai_model", "gpt-4o"}});
  const MemoryConfig config;
  EXPECT_EQ(verify_extraction(&config), VerifyMode::Log);
}

}  // namespace
}  // namespace orv::llm
