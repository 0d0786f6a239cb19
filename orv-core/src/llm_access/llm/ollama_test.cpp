// The Ollama provider against the loopback stand-in: the generate request,
// replies and failures, one call in flight, the fixed limits and the
// fallback name.
#include "llm/ollama.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "config/memory_config.h"
#include "support/llm_standin.h"
#include "support/reply_cases.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::llm {
namespace {

using config::memory_config::MemoryConfig;
using nlohmann::json;
using orv::testing::LlmStandin;
using orv::testing::StandinReply;

// Both optional levels must be emplaced before base_url is written, since ollama_base_url uses the
// setting only when the two are present.
MemoryConfig at(const std::string& base_url) {
  MemoryConfig config;
  config.extraction.emplace();
  config.extraction->ollama.emplace();
  config.extraction->ollama->base_url = base_url;
  return config;
}

// Leaves schema and time-out at their defaults, which the Ollama call does not use anyway.
ProviderRequest request(std::string prompt, std::optional<std::string> system = std::nullopt) {
  ProviderRequest r;
  r.prompt = std::move(prompt);
  r.system = std::move(system);
  r.model = "smollm2:360m";
  return r;
}

TEST(Ollama, SendsOneGenerateRequest) {
  LlmStandin standin;
  // Trailing slashes of the setting do not reach the path.
  const MemoryConfig config = at(standin.base_url() + "///");
  // Two calls in a row also show that the first lowered the in-flight flag; otherwise the second
  // would be refused.
  auto with_system = ollama_complete(config, request("the user text", "the system text"));
  ASSERT_TRUE(with_system.has_value()) << with_system.error().message();
  EXPECT_EQ(*with_system, "standin reply");
  ASSERT_TRUE(ollama_complete(config, request("only the user")).has_value());

  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/generate");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // Both sides are parsed first, so the order of keys and the spacing do not matter. Comparing the
  // whole object also catches an extra field.
  EXPECT_EQ(
      json::parse(seen[0].body),
      json::parse(
          R"({"model":"smollm2:360m","prompt":"the system text\n\nthe user text","stream":false})"));
  EXPECT_EQ(json::parse(seen[1].body)["prompt"], "only the user");
  EXPECT_EQ(seen[1].path, "/api/generate");
}

// An empty MemoryConfig has no extraction section, which selects the built-in address. The limits
// hold only while no ScopedOllamaLimits is alive, as they are shared by the process.
TEST(Ollama, Defaults) {
  EXPECT_EQ(ollama_base_url(MemoryConfig{}), "http://localhost:11434");
  const OllamaLimits limits = ollama_limits();
  EXPECT_EQ(limits.client_secs, 30u);
  EXPECT_EQ(limits.wait_secs, 35u);
}

TEST(Ollama, ReplyShapes) {
  LlmStandin standin;
  const MemoryConfig config = at(standin.base_url());
  // The rows separate an empty answer, which succeeds, from a reply whose response is absent or
  // not a string, which fails. The malformed row gives just the fixed start of the message,
  // because the rest comes from the JSON parser.
  const orv::testing::ReplyCase cases[] = {
      {orv::testing::ollama_text("an answer"), "an answer", ""},
      {orv::testing::ollama_text(""), "", ""},
      {orv::testing::status_reply(200, R"({"done":true})"), "",
       "Ollama API error: reply without response"},
      {orv::testing::status_reply(200, R"({"response":7})"), "",
       "Ollama API error: reply without response"},
      {orv::testing::status_reply(404, R"({"error":"model 'smollm2:360m' not found"})"), "",
       R"(Ollama API error: {"error":"model 'smollm2:360m' not found"})"},
      {orv::testing::malformed_json(), "", "error decoding response body: "},
  };
  orv::testing::expect_reply_cases(standin, cases,
                                  [&] { return ollama_complete(config, request("q")); });
}

TEST(Ollama, OneCallInFlightPerProcess) {
  LlmStandin standin;
  const MemoryConfig config = at(standin.base_url());
  standin.queue(orv::testing::never_answers());
  // launch::async is needed: a deferred task would not run until get(), and the loop below would
  // wait for a request that never comes.
  auto first =
      std::async(std::launch::async, [&] { return ollama_complete(config, request("first")); });
  // Wait until the first request reached the server.
  for (int i = 0; i < 200 && standin.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop gives up after 200 pauses of 10 ms, about 2 s; this check turns giving up into a
  // failure before the second call is tried.
  ASSERT_EQ(standin.requests().size(), 1u);

  // The first call is still waiting, so a return within 500 ms shows that the second was refused
  // rather than queued.
  const auto start = std::chrono::steady_clock::now();
  auto second = ollama_complete(config, request("second"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "skipping ollama extraction: another request already in-flight");
  // The count stays at 1 because the flag is tested before any worker is started.
  EXPECT_EQ(standin.requests().size(), 1u);

  // Once the first ends, however it ends, the next call goes through.
  standin.release();
  // get() returns only after ollama_complete has ended and its guard has lowered the flag, so the
  // third call cannot race with the first.
  EXPECT_FALSE(first.get().has_value());
  EXPECT_EQ(ollama_complete(config, request("third")).value_or("error"), "standin reply");
}

TEST(Ollama, LimitsEndEveryWait) {
  LlmStandin standin;
  const MemoryConfig config = at(standin.base_url());
  {
    // The caller's wait: a worker still waiting on its client is left behind.
    const ScopedOllamaLimits limits({.client_secs = 30, .wait_secs = 1});
    // With 30 s for the client and 1 s for the wait, the wait must end first; the 3 s bound below
    // leaves room for a slow machine.
    standin.queue(orv::testing::never_answers());
    const auto start = std::chrono::steady_clock::now();
    auto reply = ollama_complete(config, request("q"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_FALSE(reply.has_value());
    // The number comes from the limits in force, hence 1s rather than the 35s of the default.
    EXPECT_EQ(reply.error().message(), "ollama extraction timed out after 1s");
    // The flag is down again: a new call may start at once.
    standin.queue(orv::testing::ollama_text("next"));
    EXPECT_EQ(ollama_complete(config, request("q")).value_or("error"), "next");
  }
  {
    // The client's limit, inside the caller's wait.
    const ScopedOllamaLimits limits({.client_secs = 1, .wait_secs = 10});
    // Now the order is reversed: the client gives up after 1 s, and the worker answers with an
    // error well inside the 10 s wait.
    standin.queue(orv::testing::never_answers());
    const auto start = std::chrono::steady_clock::now();
    auto reply = ollama_complete(config, request("q"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(reply.has_value());
    // The client's wording is left open; it only has to differ from the caller's own time-out
    // message.
    EXPECT_NE(reply.error().message(), "ollama extraction timed out after 10s");
  }
  standin.release();
  // Each scope saved the defaults on entry and put them back on exit, so the wait is 35 again.
  EXPECT_EQ(ollama_limits().wait_secs, 35u);

  // No server: the connection error at once, and the flag down afterwards.
  const auto start = std::chrono::steady_clock::now();
  // Relies on nothing listening on loopback port 1, so the connection is refused rather than timed
  // out.
  auto refused = ollama_complete(at("http://127.0.0.1:1"), request("q"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos)
      << refused.error().message();
  // Had the refused call left the flag up, this one would fail with the "skipping" error.
  EXPECT_TRUE(ollama_complete(config, request("q")).has_value());
}

TEST(Ollama, FallbackProviderName) {
  // Covers the unset variable, blank text, the three names that mean no fallback in mixed case,
  // and real names with spaces or a tab around them.
  const struct {
    const char* value;  // nullptr: unset
    std::optional<std::string> provider;
  } cases[] = {
      {nullptr, std::nullopt},      {"", std::nullopt},         {"   ", std::nullopt},
      {"none", std::nullopt},       {" Ollama ", std::nullopt}, {"HEURISTIC", std::nullopt},
      {" Anthropic ", "anthropic"}, {"openai", "openai"},       {"Claude\t", "claude"},
  };
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_MEMORY_EXTRACTOR_FALLBACK", c.value);
    // Streaming a null const char* is undefined, so the unset row prints a label instead.
    EXPECT_EQ(ollama_fallback_provider(), c.provider) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace orv::llm
