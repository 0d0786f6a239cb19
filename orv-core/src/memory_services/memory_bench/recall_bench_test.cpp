// The recall bench over the built-in fixture with a scripted extraction:
// the capture rule, the verdict's bars, attempts, errors, atomicity, the
// provider the extraction sees, and the JSON form.
#include "memory_bench/recall_bench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "config/extraction_override.h"
#include "config/memory_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::memory_bench {
namespace {

using config::memory_config::MemoryConfig;
using Answer = Result<std::vector<std::string>>;

// The fixture row whose transcript the messages came from.
std::string row_of(std::span<const nlohmann::json> messages) {
  // The extractor gets no row id, so the row is found by searching the transcripts for the first
  // message's text. The first match wins, so that text must not occur in an earlier row.
  const std::string first = messages.front()["content"].get<std::string>();
  for (const BenchCase& c : fixture_cases()) {
    if (c.transcript.find(first) != std::string::npos) return c.id;
  }
  return "?";
}

// A bullet naming every fragment of a group.
std::string bullet_for(const std::vector<std::string>& group) {
  // The opening has four words after the tag and starts with a name, so these bullets count as
  // atomic whatever the fragments are.
  std::string b = "[FACT] Ada noted the fact:";
  for (const auto& f : group) b += " " + f;
  return b;
}

// Answers per row id, one per attempt in order (the last one repeats);
// records the provider in force at every call.
struct Script {
  std::map<std::string, std::vector<Answer>> answers;
  std::map<std::string, std::size_t> calls;
  std::vector<std::string> providers;

  Extractor extractor() {
    // The function points back at this Script, which must outlive it and cannot be copied or moved
    // in between without losing the link.
    return [this](const MemoryConfig& config, std::span<const nlohmann::json> messages,
                  std::optional<std::string_view>) -> Answer {
      providers.push_back(config::memory_config::extractor_provider(config));
      const std::string id = row_of(messages);
      // The count before this call is the attempt's index, starting at 0. It runs on if the same
      // Script is used for a second run.
      const std::size_t n = calls[id]++;
      const auto it = answers.find(id);
      // A row without scripted answers succeeds with no bullets; it does not fail. The check also
      // keeps size() - 1 below from wrapping around.
      if (it == answers.end() || it->second.empty()) return std::vector<std::string>{};
      // With two answers, calls 0, 1 and 2 get answers 0, 1 and 1.
      return it->second[std::min(n, it->second.size() - 1)];
    };
  }
};

// A script capturing the first `n` groups of the fixture, in order.
Script capturing(std::size_t n) {
  Script s;
  std::size_t seen = 0;
  for (const BenchCase& c : fixture_cases()) {
    std::vector<std::string> bullets;
    for (const auto& group : c.expected) {
      // The counter runs across rows, so n can end in the middle of one: with n = 8 the deal row
      // gets its first group but not its second.
      if (seen++ < n) bullets.push_back(bullet_for(group));
    }
    // Rows beyond n, and the noise rows, get a successful answer with an empty list, so they
    // produce no error.
    s.answers[c.id] = {bullets};
  }
  return s;
}

class RecallBench : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    // Unset means two attempts per row, which the call and bullet counts below depend on.
    env_.set("ORV_RECALL_BENCH_ATTEMPTS", nullptr);
  }
  RecallBenchReport run(Script& script, std::string_view backend = "default") {
    const std::vector<BenchCase> cases = fixture_cases();
    return run_recall_bench(backend, cases, script.extractor());
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
};

TEST_F(RecallBench, NineOfTwelveGroupsPassAndEightFail) {
  Script nine = capturing(9);
  const RecallBenchReport pass = run(nine);
  EXPECT_EQ(pass.expected_total, 12u);
  EXPECT_EQ(pass.captured_total, 9u);
  // 9 / 12 = 0.75 is over the 0.7 bar. One group fewer gives 0.667, so these two runs sit on
  // either side of it.
  EXPECT_DOUBLE_EQ(pass.recall, 0.75);
  EXPECT_EQ(pass.noise_fixtures, 2u);
  EXPECT_EQ(pass.noise_clean, 2u);
  EXPECT_TRUE(pass.pass);

  Script eight = capturing(8);
  const RecallBenchReport fail = run(eight);
  EXPECT_EQ(fail.captured_total, 8u);
  EXPECT_NEAR(fail.recall, 0.6667, 1e-4);
  EXPECT_FALSE(fail.pass);
  // Missed groups are named in group order.
  EXPECT_EQ(fail.rows[6].missed, (std::vector<std::string>{"9m arr"}));
  const RecallCaseResult& multi = fail.rows[7];
  EXPECT_EQ(multi.name, "multi-fact-session");
  // The three groups of this row are 10 to 12. With "9m arr", the ninth, they make up the four
  // that a script of eight leaves out.
  EXPECT_EQ(multi.missed, (std::vector<std::string>{"janitor", "2917", "commented"}));
}

TEST_F(RecallBench, OneBulletMustHoldTheWholeGroup) {
  Script split = capturing(12);
  // Both fragments are present, but in separate bullets, so the group is reported as missed with
  // its fragments joined.
  split.answers["pref-coffee"] = {std::vector<std::string>{"[PREF] Orders a cortado", "[PREF] Macadamia milk only"}};
  const RecallBenchReport spread = run(split);
  EXPECT_EQ(spread.rows[0].captured, 0u);
  EXPECT_EQ(spread.rows[0].missed, (std::vector<std::string>{"cortado + macadamia"}));

  Script whole = capturing(12);
  whole.answers["pref-coffee"] = {std::vector<std::string>{"[PREF] Triple CORTADO with MacAdamia milk"}};
  EXPECT_EQ(run(whole).rows[0].captured, 1u);
}

TEST_F(RecallBench, ANoiseBulletFailsTheRunWhateverTheRecall) {
  Script s = capturing(12);
  s.answers["noise-ops-status"] = {std::vector<std::string>{"[DONE] Gateway restarted"}};
  const RecallBenchReport r = run(s);
  // Recall is perfect here, so the failed verdict can come only from the noise row.
  EXPECT_DOUBLE_EQ(r.recall, 1.0);
  EXPECT_EQ(r.noise_clean, 1u);
  EXPECT_FALSE(r.rows[9].noise_ok);
  EXPECT_TRUE(r.rows[8].noise_ok);
  EXPECT_FALSE(r.pass);
}

TEST_F(RecallBench, AttemptsFromTheEnvironment) {
  // Besides numbers out of range, a leading space and an empty string also give the default of 2.
  const std::vector<std::pair<const char*, std::size_t>> cases = {
      {"4", 4}, {"+3", 3}, {"1", 1}, {"5", 2}, {"0", 2}, {" 1", 2}, {"one", 2}, {"", 2}, {nullptr, 2}};
  for (const auto& [value, want] : cases) {
    env_.set("ORV_RECALL_BENCH_ATTEMPTS", value);
    Script s = capturing(12);
    const RecallBenchReport r = run(s);
    EXPECT_EQ(r.attempts_per_fixture, want) << (value ? value : "unset");
    // Ten fixture rows make 10 * want calls; 4 attempts give 40. The provider list has one entry
    // per call, so it serves as the counter.
    EXPECT_EQ(s.providers.size(), 10 * want) << (value ? value : "unset");
  }
}

TEST_F(RecallBench, EveryAttemptCountsAndErrorsStayInTheRows) {
  Script s = capturing(12);
  // Only the second attempt captures; both attempts' bullets are kept.
  s.answers["metric-latency"] = {std::vector<std::string>{"[METRIC] Cold start 1.1s"},
                                 std::vector<std::string>{"[METRIC] Warm latency 341ms"}};
  // Every attempt fails: the last error's whole chain is kept.
  s.answers["decision-sqlite"] = {std::unexpected(Error("first")),
                                  std::unexpected(Error("timed out").context("LLM request failed"))};
  // A noise row whose attempts fail is clean.
  s.answers["noise-smalltalk"] = {std::unexpected(Error("down"))};
  // One failure next to a success leaves no error.
  s.answers["deal-series-a"] = {std::unexpected(Error("flaky")),
                                std::vector<std::string>{bullet_for({"12.3"}), bullet_for({"9m arr"})}};
  const RecallBenchReport r = run(s);
  const RecallCaseResult& metric = r.rows[4];
  EXPECT_EQ(metric.captured, 1u);
  EXPECT_EQ(metric.bullets, (std::vector<std::string>{"[METRIC] Cold start 1.1s", "[METRIC] Warm latency 341ms"}));
  EXPECT_EQ(metric.bullet_count, 2u);
  EXPECT_EQ(r.rows[3].error, "LLM request failed: timed out");
  EXPECT_EQ(r.rows[3].captured, 0u);
  EXPECT_EQ(r.rows[8].error, "down");
  EXPECT_TRUE(r.rows[8].noise_ok);
  // The failed noise row counts as clean along with the silent one, so a clean count alone does
  // not show that the provider worked.
  EXPECT_EQ(r.noise_clean, 2u);
  EXPECT_EQ(r.rows[6].error, std::nullopt);
  EXPECT_EQ(r.rows[6].captured, 2u);
  // Twelve groups less the one in the SQLite row, whose attempts both failed.
  EXPECT_EQ(r.captured_total, 11u);
}

TEST_F(RecallBench, AtomicBullets) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"- [PREF] They always order a cortado", false},
      {"- [PREF] Ada always orders a cortado", true},
      {"- - [FACT]   Ada always orders cortado\nsecond line", true},
      {"[FACT] Two words", false},
      {"Three words only", false},
      {"\"This\" cache holds entries", false},
      {"(Its) cache holds entries", false},
      {"Itself holds many entries", true},
      {"[FACT] ... holds many entries", false},
      {"[unclosed Ada orders cortado", true},
      {"Ada orders a cortado\r", true},
  };
  // The cases cover repeated markers, text after a newline, a quoted pronoun, a first word of pure
  // punctuation and a word that merely begins with a pronoun.
  for (const auto& [bullet, want] : cases) EXPECT_EQ(is_atomic_bullet(bullet), want) << bullet;

  // Noise rows are not examined; both attempts' bullets are.
  Script s = capturing(12);
  s.answers["noise-smalltalk"] = {std::vector<std::string>{"hi"}};
  s.answers["pref-coffee"] = {std::vector<std::string>{"[PREF] They like cortado with macadamia"}};
  const RecallBenchReport r = run(s);
  // Twelve bullets per attempt and two attempts make 24. The "hi" from the noise row is not among
  // them.
  EXPECT_EQ(r.bullets_total, 24u);
  // The coffee row's bullet opens with "They" and comes back on both attempts, so 24 - 2 = 22 are
  // atomic.
  EXPECT_EQ(r.atomic_bullets, 22u);
  EXPECT_NEAR(r.atomicity, 22.0 / 24.0, 1e-12);
}

TEST_F(RecallBench, TheProviderSwitchNeverOutlivesTheRun) {
  Script s = capturing(12);
  run(s, "Ollama");
  EXPECT_EQ(s.providers.size(), 20u);
  // The name was passed as "Ollama", so the switch also lowers its case.
  for (const auto& p : s.providers) EXPECT_EQ(p, "ollama");

  Script d = capturing(12);
  run(d, "default");
  Script e = capturing(12);
  // An empty backend behaves like "default" and leaves the configured provider in place.
  run(e, "");
  for (const auto& p : d.providers) EXPECT_EQ(p, "anthropic");
  for (const auto& p : e.providers) EXPECT_EQ(p, "anthropic");

  // A run that ends in an exception leaves nothing behind either.
  const std::vector<BenchCase> cases = fixture_cases();
  // The exception passes through the run uncaught, and unwinding ends the provider scope. The
  // checks below would see "groq" if it did not.
  EXPECT_THROW(run_recall_bench("groq", cases,
                                [](const MemoryConfig&, std::span<const nlohmann::json>,
                                   std::optional<std::string_view>) -> Answer { throw std::runtime_error("x"); }),
               std::runtime_error);

  const MemoryConfig config;
  EXPECT_EQ(config::memory_config::extractor_provider(config), "anthropic");
  EXPECT_STREQ(std::getenv("ORV_MEMORY_EXTRACTION_PROVIDER"), "anthropic");
  EXPECT_EQ(config::memory_config::extraction_provider_override(), std::nullopt);
}

TEST_F(RecallBench, JsonKeysInReportOrder) {
  Script s = capturing(12);
  // The single error repeats for both attempts, so this row has no bullets and keeps its error.
  s.answers["decision-sqlite"] = {std::unexpected(Error("down"))};
  const nlohmann::ordered_json j = recall_report_json(run(s, "claude"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"backend", "expected_total", "captured_total", "recall", "noise_fixtures",
                                            "noise_clean", "pass", "attempts_per_fixture", "atomicity",
                                            "atomic_bullets", "bullets_total", "rows", "total_elapsed_ms"}));
  std::vector<std::string> row_keys;
  for (const auto& [k, v] : j["rows"][0].items()) row_keys.push_back(k);
  EXPECT_EQ(row_keys, (std::vector<std::string>{"name", "category", "expected", "captured", "missed", "noise_ok",
                                                "bullet_count", "bullets", "error"}));
  // The report gives the backend as it was passed in.
  EXPECT_EQ(j["backend"], "claude");
  EXPECT_TRUE(j["rows"][0]["error"].is_null());
  EXPECT_EQ(j["rows"][3]["error"], "down");
  // One lost group leaves 11 / 12. Comparing the dumped text also pins how the number is written.
  EXPECT_EQ(j["recall"].dump(), "0.9166666666666666");
}

}  // namespace
}  // namespace orv::memory_bench
