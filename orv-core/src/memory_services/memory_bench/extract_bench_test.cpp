// The structure and compare benches with scripted answers and vectors: the
// per-case checks, the bars of both modes, the cosine and preview rules,
// the provider seen per call, and the JSON form.
#include "memory_bench/extract_bench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "config/memory_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::memory_bench {
namespace {

using config::memory_config::MemoryConfig;

// Every test gets its own memory root and a known provider in the environment. Members are
// destroyed in reverse order, so env_ goes before the directory that ORV_MEMORY_ROOT names.
class ExtractBench : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    // No test passes "anthropic" as backend or reference, so reading it back, in a call or after a
    // run, shows that no provider switch is in force.
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
};

// The completer ignores the configuration and the prompt and hands back a copy of `answer`, so
// only the structure checks decide the result. Capturing by reference is enough because the call
// finishes before `one` returns.
ExtractCaseResult one(const ExtractFixtureCase& c, Result<std::string> answer) {
  const MemoryConfig config;
  return run_extract_case(config, c, [&](const MemoryConfig&, std::string_view) { return answer; });
}

TEST_F(ExtractBench, CaseChecks) {
  const ExtractFixtureCase noop{"noop-01", "noop", "User: thanks!\nAssistant: You're welcome!"};
  const ExtractFixtureCase fact{"decision-01", "decision", "User: x\nAssistant: y"};
  const ExtractFixtureCase noop_by_category{"chat-01", "noop", "User: x\nAssistant: y"};
  struct Case {
    const ExtractFixtureCase* c;
    std::string answer;
    bool ok;
    std::size_t bullets;
  };
  // A noop case passes on "NONE", and on "- NONE" although that counts as a bullet; a real bullet
  // fails it. The "chat-01" row shows that the category decides this, not the name. Other cases
  // need at least one line that starts, after optional indentation, with "-", "*" or "•" and a
  // blank, so "-no space" and "+" count for nothing.
  const std::vector<Case> cases = {
      {&noop, "NONE", true, 0},
      {&noop, "- SQLite was chosen for the queue", false, 1},
      {&noop, "- NONE", true, 1},
      {&noop_by_category, "* a fact", false, 1},
      {&fact, "Why: because\nHow to apply: always", false, 0},
      {&fact, "   - indented bullet", true, 1},
      {&fact, "\t* tabbed bullet", true, 1},
      {&fact, "• dot bullet", true, 1},
      {&fact, "-no space\n+ plus marker", false, 0},
      {&fact, "- a\r\n- bcd\n", true, 2},
  };
  for (const Case& c : cases) {
    const ExtractCaseResult r = one(*c.c, c.answer);
    EXPECT_EQ(r.ok, c.ok) << c.answer;
    EXPECT_EQ(r.bullet_count, c.bullets) << c.answer;
    EXPECT_EQ(r.preview, c.answer);
    EXPECT_EQ(r.error, std::nullopt);
  }
  // This answer fails in the table above, yet both flags are set: they are found without any
  // bullet and do not make up for a missing one.
  const ExtractCaseResult why = one(fact, "Why: because\nHow to apply: always");
  EXPECT_TRUE(why.has_why);
  EXPECT_TRUE(why.has_how);
  // The marker is matched with its letter case, so "why:" does not count.
  EXPECT_FALSE(one(fact, "why: lower case").has_why);
  // Byte lengths of whole bullet lines, marker and indentation included.
  EXPECT_EQ(one(fact, "- a\r\n- bcd\n").avg_len, 4u);  // (3 + 5) / 2
  // Two blanks, the marker and a blank are 4 bytes, and "é" adds 2 in UTF-8, which gives 6.
  EXPECT_EQ(one(fact, "  - é").avg_len, 6u);
  // Without bullets the mean is 0, not a division by zero.
  EXPECT_EQ(one(fact, "no bullets").avg_len, 0u);

  // context() wraps the cause "no key" in an outer message, and the result keeps only that outer
  // message.
  const ExtractCaseResult failed = one(fact, std::unexpected(Error("no key").context("LLM request failed")));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "LLM request failed");
  EXPECT_EQ(failed.preview, "");
  EXPECT_EQ(failed.cosine, std::nullopt);
}

TEST_F(ExtractBench, PromptIsTheFixedTextAndTheTranscript) {
  // The transcript comes last with nothing after it; compare_run below depends on this when it
  // finds the case by the end of the prompt.
  EXPECT_EQ(extraction_prompt("User: a\nAssistant: b"),
            "Extract durable memory bullets from this transcript. Follow the standard bullet format with optional "
            "Why:/How to apply: lines.\n\nTranscript:\nUser: a\nAssistant: b");
}

TEST_F(ExtractBench, StructureNeedsEveryCase) {
  const std::vector<ExtractFixtureCase> cases = extract_fixture();
  std::vector<std::string> providers;
  auto answers = [&](std::size_t failing) {
    // `failing` is copied because it is a parameter of the outer lambda and is gone once the
    // completer has been returned. The captured locals of the test outlive both runs.
    return [&, failing](const MemoryConfig& config, std::string_view prompt) -> Result<std::string> {
      providers.push_back(config::memory_config::extractor_provider(config));
      // A completer sees only the prompt, not the category, so the five noop transcripts are
      // recognized by their opening user line.
      const bool noop = prompt.find("User: what's 2+2") != std::string_view::npos ||
                        prompt.find("User: thanks!") != std::string_view::npos ||
                        prompt.find("User: what day") != std::string_view::npos ||
                        prompt.find("User: tell me a joke") != std::string_view::npos ||
                        prompt.find("User: good night") != std::string_view::npos;
      // An index of 0 means that no case fails, so case 0 itself cannot be chosen as the failing
      // one.
      if (failing > 0 && prompt.find(cases[failing].transcript) != std::string_view::npos) return "plain prose";
      return noop ? std::string("NONE") : std::string("- [FACT] something durable");
    };
  };
  const BenchExtractReport all = run_bench_extract("ollama", cases, answers(0));
  EXPECT_EQ(all.passed, 50u);
  EXPECT_TRUE(all.pass);
  EXPECT_EQ(all.reference, std::nullopt);
  // Structure mode reports a threshold of 0, although its bar is every case: the run below fails
  // with 49 of 50.
  EXPECT_EQ(all.threshold, 0.0);
  // This must be checked before the second run, which appends its own providers to the same
  // vector.
  for (const auto& p : providers) EXPECT_EQ(p, "ollama");

  // "default" makes no switch of its own, so the calls see the provider from the environment,
  // "anthropic".
  const BenchExtractReport one_short = run_bench_extract("default", cases, answers(7));
  EXPECT_EQ(one_short.passed, 49u);
  EXPECT_DOUBLE_EQ(one_short.pass_rate, 0.98);
  EXPECT_FALSE(one_short.pass);
  EXPECT_EQ(providers.back(), "anthropic");
  EXPECT_STREQ(std::getenv("ORV_MEMORY_EXTRACTION_PROVIDER"), "anthropic");
}

TEST_F(ExtractBench, CosineAndPreview) {
  const std::vector<float> a = {1, 0, 0};
  const std::vector<float> b = {1, 1, 0};
  // The dot product is 1 and the norms are 1 and the square root of 2.
  EXPECT_NEAR(cosine(a, b), 1.0 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(cosine(a, std::vector<float>{1, 0}), 0.0);
  EXPECT_EQ(cosine(a, std::vector<float>{0, 0, 0}), 0.0);
  EXPECT_EQ(cosine(std::vector<float>{}, std::vector<float>{}), 0.0);

  EXPECT_EQ(reference_preview("only line"), "only line");
  // The carriage return is dropped, and the empty second line still counts as one of the three, so
  // "d" is left out.
  EXPECT_EQ(reference_preview("a\r\n\nc\nd"), "a |  | c");
  const std::string long_line(150, 'x');
  // The cut counts characters, not bytes: 150 + 1 + 49 = 200, although "é" takes two bytes and the
  // result is 201 bytes long.
  EXPECT_EQ(reference_preview(long_line + "é" + std::string(100, 'y')), long_line + "é" + std::string(49, 'y'));
  EXPECT_EQ(reference_preview(std::string(250, 'z')), std::string(200, 'z'));
}

// A compare run where the first `close` cases get a matching vector and the
// rest an orthogonal one; every answer has structure.
BenchExtractReport compare_run(std::size_t close, std::vector<std::string>* providers = nullptr,
                               bool empty_reference = false, bool short_vector = false) {
  const std::vector<ExtractFixtureCase> cases = extract_fixture();
  std::map<std::string, std::size_t> index;
  // The embedder receives only a text, so this leads from a backend answer back to the position of
  // its case.
  for (std::size_t i = 0; i < cases.size(); ++i) index["- fact " + cases[i].name] = i;
  auto complete = [&](const MemoryConfig& config, std::string_view prompt) -> Result<std::string> {
    const std::string provider = config::memory_config::extractor_provider(config);
    if (providers) providers->push_back(provider);
    for (const auto& c : cases) {
      if (prompt.ends_with(c.transcript)) {
        // The provider read from the configuration is the one thing that tells a reference call
        // from a backend call, as both get the same prompt.
        if (provider == "claude") return empty_reference ? std::string("  ") : "REF " + c.name;
        return "- fact " + c.name;
      }
    }
    return std::string();
  };
  auto embed = [&](std::string_view text) -> Result<std::vector<float>> {
    // The reference vector is the same for every case, so a backend answer has cosine 1 or 0
    // against it and nothing in between. The two-element form forces a length mismatch.
    if (text.starts_with("REF ")) return short_vector ? std::vector<float>{1, 0} : std::vector<float>{1, 0, 0};
    // at() throws for a text that is not a backend answer, so a blank reference must not reach the
    // embedder.
    return index.at(std::string(text)) < close ? std::vector<float>{1, 0, 0} : std::vector<float>{0, 1, 0};
  };
  return run_bench_extract_reference("ollama", "claude", cases, complete, embed);
}

TEST_F(ExtractBench, CompareNeedsFortyOfFifty) {
  std::vector<std::string> providers;
  // The noop cases fail on their bullet whatever their cosine is, so 40 passes also need all five
  // of them to lie among the last ten.
  const BenchExtractReport forty = compare_run(40, &providers);
  EXPECT_EQ(forty.passed, 40u);
  // 40 / 50 lands exactly on the bar, which shows that the comparison includes equality.
  EXPECT_DOUBLE_EQ(forty.pass_rate, 0.8);
  EXPECT_TRUE(forty.pass);
  EXPECT_EQ(forty.threshold, 0.8);
  EXPECT_EQ(forty.reference, "claude");
  // The mean covers failed cases too: (40 * 1 + 10 * 0) / 50 = 0.8.
  EXPECT_NEAR(*forty.avg_cosine, 0.8, 1e-12);
  EXPECT_EQ(forty.rows[0].cosine, 1.0);
  EXPECT_EQ(forty.rows[0].reference_preview, "REF decision-01");
  EXPECT_EQ(forty.rows[49].cosine, 0.0);
  // Reference, then backend, for every case; the variable as before.
  ASSERT_EQ(providers.size(), 100u);
  EXPECT_EQ(providers[0], "claude");
  EXPECT_EQ(providers[1], "ollama");
  EXPECT_STREQ(std::getenv("ORV_MEMORY_EXTRACTION_PROVIDER"), "anthropic");

  const BenchExtractReport thirty_nine = compare_run(39);
  EXPECT_EQ(thirty_nine.passed, 39u);
  EXPECT_FALSE(thirty_nine.pass);
}

TEST_F(ExtractBench, CompareWithoutACosineJudgesStructureAlone) {
  // With `close` at 0 a measured cosine would be 0 and fail every case, so the 45 passes can only
  // come from structure.
  const BenchExtractReport empty = compare_run(0, nullptr, /*empty_reference=*/true);
  EXPECT_EQ(empty.passed, 50u - 5u);  // the noop cases answered with a bullet fail their check
  EXPECT_EQ(empty.avg_cosine, std::nullopt);
  EXPECT_EQ(empty.rows[0].cosine, std::nullopt);
  EXPECT_EQ(empty.rows[0].reference_preview, std::nullopt);

  // Vectors of different lengths give a stored cosine of 0, which fails.
  const BenchExtractReport mismatched = compare_run(50, nullptr, false, /*short_vector=*/true);
  EXPECT_EQ(mismatched.rows[0].cosine, 0.0);
  EXPECT_FALSE(mismatched.rows[0].ok);
  EXPECT_EQ(mismatched.passed, 0u);
  // The mean is 0 and not absent, because a mismatch still counts as a measured cosine.
  EXPECT_EQ(mismatched.avg_cosine, 0.0);
}

TEST_F(ExtractBench, JsonKeysInReportOrder) {
  const nlohmann::ordered_json j = bench_extract_json(compare_run(50));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"backend", "reference", "passed", "total", "pass_rate", "threshold",
                                            "pass", "avg_cosine", "rows", "total_elapsed_ms"}));
  std::vector<std::string> row_keys;
  for (const auto& [k, v] : j["rows"][0].items()) row_keys.push_back(k);
  EXPECT_EQ(row_keys, (std::vector<std::string>{"name", "category", "ok", "bullet_count", "has_why", "has_how",
                                                "avg_len", "elapsed_ms", "preview", "error", "cosine",
                                                "reference_preview"}));
  // An absent value is written as null and its key stays, so each row has the same keys.
  EXPECT_TRUE(j["rows"][0]["error"].is_null());
  EXPECT_EQ(j["pass_rate"].dump(), "0.9");  // 45 of 50: the noop cases fail on their bullet
}

}  // namespace
}  // namespace orv::memory_bench
