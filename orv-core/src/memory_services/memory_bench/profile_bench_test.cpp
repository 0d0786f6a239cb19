// The profile bench with a scripted extraction: the transcript set and the
// local file's errors, attempts and de-duplication, the tallies by tag
// class, the five G2 checks, the profile and provider the extraction sees,
// and the JSON form.
#include "memory_bench/profile_bench.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/extraction_override.h"
#include "config/memory_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::memory_bench {
namespace {

using config::memory_config::MemoryConfig;
using Answer = Result<std::vector<std::string>>;
using P = ExtractionProfile;

// What the scripted extraction saw in one call. The extractor is not told a transcript's name, so
// the content of the first message is kept to tell transcripts apart.
struct Call {
  std::string profile;
  std::string provider;
  std::optional<std::string> source;
  std::string first_content;
};

// The environment gives the provider and the profile known values, so a switch made by a run, and
// its undoing, can be seen against them. With the attempts variable unset a run makes one call per
// transcript and profile.
class ProfileBench : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    env_.set("ORV_EXTRACTION_PROFILE", "standard");
    env_.set("ORV_PROFILE_BENCH_ATTEMPTS", nullptr);
  }
  // Records each call; answers with `reply` (given the call's profile and
  // messages).
  Extractor recording(std::function<Answer(const Call&)> reply) {
    // The returned function holds `this`, so it must not outlive the test. Calls pile up in calls_
    // across the runs of one test.
    return [this, reply](const MemoryConfig& config, std::span<const nlohmann::json> messages,
                         std::optional<std::string_view> source) -> Answer {
      Call call{config::memory_config::extraction_profile_override().value_or("<none>"),
                config::memory_config::extractor_provider(config),
                source ? std::optional<std::string>(*source) : std::nullopt,
                messages.front()["content"].get<std::string>()};
      calls_.push_back(call);
      return reply(call);
    };
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
  std::vector<Call> calls_;
};

TEST_F(ProfileBench, TheTranscriptSet) {
  auto set = bench_transcripts(std::nullopt);
  ASSERT_TRUE(set.has_value());
  // Ten recall rows take indices 0 to 9 and fifty structure rows take 10 to 59. Other tests here
  // rely on these positions.
  ASSERT_EQ(set->size(), 60u);
  EXPECT_EQ((*set)[0].name, "recall/pref-coffee");
  EXPECT_EQ((*set)[0].expected.size(), 1u);
  EXPECT_FALSE((*set)[0].coding);
  EXPECT_TRUE((*set)[8].noise);
  EXPECT_EQ((*set)[10].name, "structure/decision-01");
  EXPECT_EQ((*set)[10].source, "coding session (fixture)");
  EXPECT_TRUE((*set)[10].coding);
  EXPECT_FALSE((*set)[10].noise);
  EXPECT_EQ((*set)[59].name, "structure/noop-05");
}

TEST_F(ProfileBench, LocalTranscriptsFile) {
  const auto path = dir_.write("t.jsonl",
                               "{\"name\": \"a\", \"source\": \"cli chat\", \"coding\": true, \"messages\": "
                               "[{\"role\": \"user\", \"content\": \"hi\"}]}\r\n"
                               "\n"
                               "{\"messages\": [{\"role\": \"user\", \"content\": \"no name\"}], \"coding\": 1}\n"
                               "{\"messages\": []}\n"
                               "{\"name\": \"x\"}\n"
                               "   \n"
                               "[1, 2]\n");
  auto set = bench_transcripts(path.string());
  ASSERT_TRUE(set.has_value()) << set.error().chain();
  ASSERT_EQ(set->size(), 62u);
  const BenchTranscript& a = (*set)[60];
  EXPECT_EQ(a.name, "local/a");
  EXPECT_EQ(a.source, "cli chat");
  EXPECT_TRUE(a.coding);
  EXPECT_EQ(a.messages.size(), 1u);
  const BenchTranscript& b = (*set)[61];
  // A transcript without a name is called after its line in the file, with blank lines counted:
  // the blank second line makes this one line-3, not line-2.
  EXPECT_EQ(b.name, "local/line-3");
  EXPECT_EQ(b.source, std::nullopt);
  // The file gives the number 1 for coding, and only a JSON true would turn the flag on.
  EXPECT_FALSE(b.coding);

  const auto broken = dir_.write("broken.jsonl", "{\"messages\": [1]}\n\n{not json\n");
  auto bad = bench_transcripts(broken.string());
  ASSERT_FALSE(bad.has_value());
  // message() holds just the outermost context, while chain() goes on with the parser's own text.
  // The test pins no wording for the latter.
  EXPECT_EQ(bad.error().message(), "--transcripts line 3");
  EXPECT_TRUE(bad.error().chain().starts_with("--transcripts line 3: ")) << bad.error().chain();

  const std::string missing = (dir_.path() / "missing.jsonl").string();
  auto gone = bench_transcripts(missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().chain(), "--transcripts " + missing + ": No such file or directory");

  // A lone 0xE9 byte is not valid UTF-8. This counts as a failure to read the file, so the error
  // names the path and not a line.
  const auto latin1 = dir_.write("latin1.jsonl", "{\"messages\": [\"caf\xe9\"]}\n");
  auto unreadable = bench_transcripts(latin1.string());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(), "--transcripts " + latin1.string());
}

TEST_F(ProfileBench, AttemptsFromTheEnvironment) {
  // Values outside 1 to 4 are not clamped: 5 gives 1, not 4.
  const std::vector<std::pair<const char*, std::size_t>> cases = {
      {"3", 3}, {"+4", 4}, {"0", 1}, {"5", 1}, {"three", 1}, {nullptr, 1}};
  for (const auto& [value, want] : cases) EXPECT_EQ(profile_attempts(value ? std::optional<std::string_view>(value) : std::nullopt), want);
}

TEST_F(ProfileBench, TalliesByTagClass) {
  env_.set("ORV_PROFILE_BENCH_ATTEMPTS", "3");
  // Counts calls from 1. The three attempts for one transcript and profile follow each other, so n
  // % 3 == 0 picks the third attempt.
  std::size_t n = 0;
  auto report = run_profile_bench("Groq", {P::FactsPlus, P::Standard}, std::nullopt, recording([&](const Call& c) -> Answer {
    ++n;
    if (c.first_content.starts_with("should we use postgres")) {
      // Three attempts: the repeated bullet is listed once; a failed
      // attempt beside successful ones is no error.
      if (n % 3 == 0) return std::unexpected(Error("flaky"));
      return std::vector<std::string>{"[DECISION] SQLite chosen", "[PREF] Likes tabs", "untagged line",
                                      "[DONE] Shipped the queue"};
    }
    // Fails on all three attempts, under both profiles, which is what makes the transcript count
    // as an error.
    if (c.first_content.starts_with("monorepo")) return std::unexpected(Error("down"));
    return std::vector<std::string>{};
  }));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->attempts_per_transcript, 3u);
  // 60 transcripts, 2 profiles and 3 attempts make 360 calls.
  EXPECT_EQ(calls_.size(), 60u * 2 * 3);
  // The backend was passed as "Groq"; the provider seen by the extraction is in lower case.
  for (const Call& c : calls_) EXPECT_EQ(c.provider, "groq");
  EXPECT_EQ(calls_[0].profile, "facts-plus");
  // Attempts are the innermost loop and profiles the next: calls 0 to 2 are facts-plus and 3 to 5
  // standard, all for the first transcript.
  EXPECT_EQ(calls_[3].profile, "standard");
  EXPECT_EQ(calls_[0].source, std::nullopt);
  // The ten recall transcripts use 10 * 2 * 3 = 60 calls, so call 60 is the first one for a
  // structure transcript.
  EXPECT_EQ(calls_[60].source, "coding session (fixture)");

  ASSERT_EQ(report->tallies.size(), 2u);
  const ProfileTally& fp = report->tallies[0];
  EXPECT_EQ(fp.profile, "facts-plus");
  EXPECT_EQ(fp.transcripts, 60u);
  // Two successful attempts return four bullets each. The eight become four once repeats are
  // dropped, and the tallies below count those four.
  EXPECT_EQ(fp.bullets, 4u);
  // Lengths are summed without separators: 24 + 17 + 13 + 24 = 78.
  EXPECT_EQ(fp.output_chars, std::string("[DECISION] SQLite chosen[PREF] Likes tabsuntagged line[DONE] Shipped the queue").size());
  // Fact, status and untagged split the four bullets as 2 + 1 + 1. The narrower counts below
  // overlap them: PREF is in identity_pref too, and DONE in done_planned_issue.
  EXPECT_EQ(fp.fact_kind, 2u);  // DECISION, PREF
  EXPECT_EQ(fp.coding_fact_kind, 2u);
  EXPECT_EQ(fp.status_kind, 1u);  // DONE
  EXPECT_EQ(fp.untagged, 1u);
  EXPECT_EQ(fp.identity_pref, 1u);
  EXPECT_EQ(fp.done_planned_issue, 1u);
  // One error for the transcript, not one per failed attempt. The postgres transcript adds none,
  // since two of its attempts answered.
  EXPECT_EQ(fp.errors, 1u);  // monorepo: every attempt failed
  EXPECT_EQ(fp.recall_expected, 12u);
  EXPECT_EQ(fp.recall_captured, 0u);
  EXPECT_EQ(fp.noise_fixtures, 2u);
  // The script returns no bullets for the noise transcripts, and an empty answer is a clean one.
  EXPECT_EQ(fp.noise_clean, 2u);
  // One row per transcript whatever the number of profiles; the profiles sit side by side inside
  // the row, in the order they were passed.
  ASSERT_EQ(report->rows.size(), 60u);
  EXPECT_EQ(report->rows[10].bullets[0].first, "facts-plus");
  EXPECT_EQ(report->rows[10].bullets[0].second.size(), 4u);
  EXPECT_EQ(report->rows[10].bullets[1].first, "standard");

  // Neither the profile nor the provider outlives the run.
  EXPECT_EQ(config::memory_config::extraction_profile_override(), std::nullopt);
  // An empty config falls back to the environment here, so "anthropic" shows that the "groq"
  // switch has ended.
  EXPECT_EQ(config::memory_config::extractor_provider(MemoryConfig{}), "anthropic");
  EXPECT_STREQ(std::getenv("ORV_EXTRACTION_PROFILE"), "standard");
  EXPECT_STREQ(std::getenv("ORV_MEMORY_EXTRACTION_PROVIDER"), "anthropic");
}

// Two tallies built here differ only in profile and coding facts. The other four checks therefore
// compare equal numbers, and must pass on a tie.
ProfileTally tally(const char* profile, std::size_t coding_fact) {
  ProfileTally t;
  t.profile = profile;
  t.coding_fact_kind = coding_fact;
  t.identity_pref = 2;
  t.done_planned_issue = 3;
  t.recall_captured = 9;
  t.recall_expected = 12;
  t.noise_clean = 2;
  t.noise_fixtures = 2;
  return t;
}

TEST_F(ProfileBench, G2Checks) {
  // Facts-plus comes first here and second in later calls: tallies are found by profile name, not
  // by position.
  const auto checks = g2_checks({tally("facts-plus", 7), tally("standard", 4)});
  ASSERT_EQ(checks.size(), 5u);
  const std::vector<std::tuple<std::string, bool, std::string>> want = {
      {"facts-plus writes more fact-kind bullets from coding sessions", true, "7 vs 4"},
      {"no fewer IDENTITY/PREF bullets", true, "2 vs 2"},
      {"no fewer DONE/PLANNED/ISSUE bullets (nothing dropped)", true, "3 vs 3"},
      {"golden recall not lower", true, "9/12 vs 9/12"},
      {"noise transcripts still extract nothing", true, "2/2 vs 2/2"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(checks[i].name, std::get<0>(want[i]));
    EXPECT_EQ(checks[i].ok, std::get<1>(want[i]));
    EXPECT_EQ(checks[i].detail, std::get<2>(want[i]));
  }
  // Equal coding facts fail the first check (it needs strictly more).
  EXPECT_FALSE(g2_checks({tally("standard", 5), tally("facts-plus", 5)})[0].ok);
  // The first standard tally is the one compared.
  EXPECT_TRUE(g2_checks({tally("standard", 1), tally("facts-plus", 2), tally("standard", 9)})[0].ok);
  EXPECT_TRUE(g2_checks({tally("standard", 1), tally("standard", 1)}).empty());
}

TEST_F(ProfileBench, VerdictAndJson) {
  // facts-plus writes one more coding fact than standard: G2 passes.
  auto pass = run_profile_bench("default", {P::Standard, P::FactsPlus}, std::nullopt, recording([](const Call& c) -> Answer {
    // One fact-kind bullet from one coding transcript, under facts-plus alone, is the smallest
    // lead that satisfies the strict first check: 1 vs 0.
    if (c.profile == "facts-plus" && c.first_content.starts_with("should we use postgres"))
      return std::vector<std::string>{"[DECISION] SQLite chosen"};
    return std::vector<std::string>{};
  }));
  ASSERT_TRUE(pass.has_value());
  EXPECT_TRUE(pass->pass);
  EXPECT_EQ(pass->g2.size(), 5u);
  // "default" switches nothing, so the provider from the environment stays in force.
  for (const Call& c : calls_) EXPECT_EQ(c.provider, "anthropic");

  auto equal = run_profile_bench("default", {P::Standard, P::FactsPlus}, std::nullopt,
                                 recording([](const Call&) -> Answer { return std::vector<std::string>{}; }));
  // With no bullets from either profile four checks tie and pass, and the first fails at 0 vs 0.
  // One failed check is enough to fail the run.
  EXPECT_FALSE(equal->pass);
  EXPECT_FALSE(equal->g2[0].ok);

  auto alone = run_profile_bench("default", {P::Standard}, std::nullopt,
                                 recording([](const Call&) -> Answer { return std::vector<std::string>{}; }));
  EXPECT_TRUE(alone->g2.empty());
  // No checks means no pass: an empty list is not taken as "all checks ok".
  EXPECT_FALSE(alone->pass);

  const nlohmann::ordered_json j = profile_report_json(*pass);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The order can be compared because ordered_json keeps insertion order; the plain json type
  // would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"backend", "attempts_per_transcript", "tallies", "g2", "pass", "rows",
                                            "total_elapsed_ms"}));
  std::vector<std::string> tally_keys;
  for (const auto& [k, v] : j["tallies"][0].items()) tally_keys.push_back(k);
  EXPECT_EQ(tally_keys,
            (std::vector<std::string>{"profile", "transcripts", "bullets", "fact_kind", "status_kind", "untagged",
                                      "coding_fact_kind", "identity_pref", "done_planned_issue", "recall_expected",
                                      "recall_captured", "noise_fixtures", "noise_clean", "output_chars", "errors",
                                      "elapsed_ms"}));
  EXPECT_EQ(j["g2"][0].dump(), "[\"facts-plus writes more fact-kind bullets from coding sessions\",true,\"1 vs 0\"]");
  // The standard profile stays in the row with an empty list, so a profile that wrote nothing can
  // still be told from one that was not run.
  EXPECT_EQ(j["rows"][10]["bullets"].dump(), "[[\"standard\",[]],[\"facts-plus\",[\"[DECISION] SQLite chosen\"]]]");
  // A missing source is written as null and its key is kept.
  EXPECT_TRUE(j["rows"][0]["source"].is_null());
}

TEST_F(ProfileBench, ABrokenFileEndsTheRunAndRestoresEverything) {
  const auto broken = dir_.write("b.jsonl", "{}\n\n{oops\n");
  auto r = run_profile_bench("ollama", {P::FactsPlus}, broken.string(),
                             recording([](const Call&) -> Answer { return std::vector<std::string>{}; }));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "--transcripts line 3");
  // The whole file is read before the first extraction, so a bad line costs no calls, not even for
  // the built-in transcripts.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(config::memory_config::extractor_provider(MemoryConfig{}), "anthropic");
}

}  // namespace
}  // namespace orv::memory_bench
