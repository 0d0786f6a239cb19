#include "llm/llm_complete.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/memory_config.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"
#include "util/progress.h"

namespace orv::llm {
namespace {

using nlohmann::json;
using orv::testing::LlmStandin;

TEST(CapPrompt, CutsPast50000BytesOnACharacterBoundary) {
  struct Case {
    std::string prompt;
    std::string sent;
  };
  const std::string a49998(49998, 'a');
  const std::string a49999(49999, 'a');
  const std::string a50000(50000, 'a');
  const Case cases[] = {
      {"", ""},
      {a50000, a50000},
      {a50000 + "b", a50000 + "...[truncated]"},
      {a49999 + "\xC3\xA9", a49999 + "...[truncated]"},  // é spans bytes 49999-50000
      {a49998 + "\xC3\xA9" + "b", a49998 + "\xC3\xA9" + "...[truncated]"},  // é ends at byte 49999
      {a49998 + "\xF0\x9F\x98\x80",
       a49998 + "...[truncated]"},  // a four-byte character over the line
  };
  for (const auto& c : cases) {
    const std::string got = cap_prompt(c.prompt);
    EXPECT_EQ(got.size(), c.sent.size()) << c.prompt.size();
    EXPECT_TRUE(got == c.sent) << c.prompt.size();
  }
}

TEST(ExtractTimeoutSecs, ReadsTenTo900ElseSixty) {
  struct Case {
    const char* value;
    std::uint64_t secs;
  };
  const Case cases[] = {{nullptr, 60},
                        {"+30", 30},
                        {"30", 30},
                        {"10", 10},
                        {"900", 900},
                        {"9", 60},
                        {"901", 60},
                        {"0", 60},
                        {"5", 60},
                        {"1000", 60},
                        {"abc", 60},
                        {"", 60},
                        {" 30", 60},
                        {"30 ", 60},
                        {"+", 60},
                        {"-30", 60},
                        {"99999999999999999999", 60}};
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_MEMORY_EXTRACT_TIMEOUT_SECS", c.value);
    EXPECT_EQ(extract_timeout_secs(), c.secs) << (c.value ? c.value : "<unset>");
  }
}

TEST(LlmHeartbeat, StampsTheCallAndTheProcessProgress) {
  llm_last_activity().store(0);
  util::last_progress_at().store(0);
  LlmHeartbeat heartbeat = start_llm_heartbeat();
  EXPECT_GT(llm_last_activity().load(), 1700000000u);
  EXPECT_GT(util::last_progress_at().load(), 1700000000u);
  llm_last_activity().store(0);
  util::last_progress_at().store(0);
  heartbeat.finish();
  EXPECT_GT(llm_last_activity().load(), 1700000000u);
  EXPECT_GT(util::last_progress_at().load(), 1700000000u);
}

TEST(LlmHeartbeat, RestampsAboutEveryTenSecondsUntilFinished) {
  LlmHeartbeat heartbeat = start_llm_heartbeat();
  llm_last_activity().store(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10800));
  EXPECT_NE(llm_last_activity().load(), 0u) << "no stamp while the call ran";
  heartbeat.finish();
  llm_last_activity().store(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10800));
  EXPECT_EQ(llm_last_activity().load(), 0u) << "the thread went on after the call";
}

// A project folder without a gateway database, the provider settings
// cleared, and the stand-in as every HTTP provider's host.
class LlmCompleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ORV_MEMORY_EXTRACTION_PROVIDER", "ORV_MEMORY_EXTRACTION_MODEL",
                             "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_MEMORY_EXTRACT_TIMEOUT_SECS",
                             "OLLAMA_MODEL", "ORV_PROJECT_PATH"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_ANTHROPIC_BASE_URL", standin_.base_url().c_str());
    env_.set("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    env_.set("ORV_MEMORY_EXTRACTOR_BACKEND", "before");
    config_.extraction.emplace();
    config_.extraction->ollama = config::memory_config::ExtractionOllama{"m", standin_.base_url()};
  }

  void provider(const char* name) { env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", name); }
  static std::string backend() {
    const char* v = std::getenv("ORV_MEMORY_EXTRACTOR_BACKEND");
    return v ? v : "<unset>";
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  LlmStandin standin_;
  MemoryConfig config_;
};

TEST_F(LlmCompleteTest, NamesWithoutAHandlerFail) {
  for (const char* name : {"lmstudio", "llamacpp", "heuristics"}) {
    provider(name);
    auto reply = llm_complete(config_, "hi", std::nullopt);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error().message(), std::string("Unknown provider: ") + name);
    EXPECT_EQ(backend(), name);
  }
  // memory.toml's provider reaches the dispatch as written.
  provider(nullptr);
  config_.extraction->provider = "Claude";
  auto reply = llm_complete(config_, "hi", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Unknown provider: Claude");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(LlmCompleteTest, UnresolvedProviderLeavesTheBackendAlone) {
  provider("none");
  auto reply = llm_complete(config_, "hi", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(
      reply.error().message().starts_with("LLM not configured; set extraction.provider to auto"));
  EXPECT_EQ(backend(), "before");
}

TEST_F(LlmCompleteTest, SendsTheCappedPromptAndStampsWhileTheProviderRuns) {
  provider("anthropic");
  auto slow = orv::testing::anthropic_text("done");
  slow.delay_ms = 1500;
  standin_.queue(slow);
  llm_last_activity().store(0);
  util::last_progress_at().store(0);

  std::atomic<bool> seen_during{false};
  std::thread watcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    seen_during = llm_last_activity().load() != 0 && util::last_progress_at().load() != 0;
  });
  auto reply = llm_complete(config_, std::string(50001, 'p'), "sys");
  watcher.join();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "done");
  EXPECT_TRUE(seen_during);
  EXPECT_EQ(backend(), "anthropic");

  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["messages"][0]["content"], std::string(50000, 'p') + "...[truncated]");
  EXPECT_EQ(body["system"], "sys");
}

TEST_F(LlmCompleteTest, FailedOllamaFallsBackOnceToTheNamedProvider) {
  provider("ollama");
  env_.set("ORV_MEMORY_EXTRACTOR_FALLBACK", " Anthropic ");
  standin_.queue(orv::testing::status_reply(500, "model not loaded", "/api/generate"));
  standin_.queue(orv::testing::anthropic_text("from anthropic"));

  ::testing::internal::CaptureStderr();
  auto reply = llm_complete(config_, "hi", std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "from anthropic");
  EXPECT_EQ(backend(), "anthropic(fallback-from-ollama)");
  EXPECT_TRUE(err.starts_with("[extraction] ollama unreachable (")) << err;
  EXPECT_NE(err.find("model not loaded"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("); falling back to anthropic\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/generate");
  EXPECT_EQ(sent[1].path, "/v1/messages");
}

TEST_F(LlmCompleteTest, FallbackThatNamesNoProviderKeepsTheOllamaError) {
  provider("ollama");
  for (const char* fallback :
       {static_cast<const char*>(nullptr), "heuristic", "none", "Ollama", "  "}) {
    env_.set("ORV_MEMORY_EXTRACTOR_FALLBACK", fallback);
    standin_.reset();
    standin_.queue(orv::testing::status_reply(500, "model not loaded", "/api/generate"));
    ::testing::internal::CaptureStderr();
    auto reply = llm_complete(config_, "hi", std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(reply) << (fallback ? fallback : "<unset>");
    EXPECT_NE(reply.error().message().find("model not loaded"), std::string::npos);
    EXPECT_EQ(err.find("falling back"), std::string::npos) << err;
    EXPECT_EQ(backend(), "ollama");
    EXPECT_EQ(standin_.requests().size(), 1u);
  }
}

TEST_F(LlmCompleteTest, OtherProvidersNeverFallBack) {
  provider("anthropic");
  env_.set("ORV_MEMORY_EXTRACTOR_FALLBACK", "ollama");
  standin_.queue(orv::testing::status_reply(529, R"({"error":"overloaded"})"));
  env_.set("ORV_MEMORY_EXTRACTOR_FALLBACK", "anthropic");
  auto reply = llm_complete(config_, "hi", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), R"(Anthropic API error: {"error":"overloaded"})");
  EXPECT_EQ(standin_.requests().size(), 1u);
}

TEST_F(LlmCompleteTest, ScriptGetsTheCappedPromptAndTheSystemText) {
  provider("script");
  config_.extraction->script = config::memory_config::ExtractionScript{"cat"};
  auto reply = llm_complete(config_, std::string(50001, 'q'), "");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(json::parse(*reply),
            json({{"prompt", std::string(50000, 'q') + "...[truncated]"}, {"system", ""}}));
  EXPECT_EQ(backend(), "script");
}

}  // namespace
}  // namespace orv::llm
