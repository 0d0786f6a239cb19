// `mem bench-extract` through the built orv-core against the loopback LLM
// stand-in: the recall run and its exit codes, the parity run's errors and
// excluded providers, the structure bench, and the profile bench's option
// errors, profiles and G2 section. The provider under test is named with
// --backend while the environment names another, so every request that
// reaches the stand-in went through the in-process switch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "memory_bench/bench_case.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using testing::anthropic_text;
using testing::LlmStandin;
using testing::RunResult;
using testing::TempDir;

class MemBenchExtract : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    args.insert(args.begin(), {"mem", "bench-extract"});
    testing::RunOptions o = testing::in_project(dir_.path());
    // "heuristic" calls no LLM: a request at the stand-in proves the switch.
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "heuristic");
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    for (auto& e : env) o.env.push_back(std::move(e));
    return testing::run_orv(args, o);
  }
  // The text the extraction sent in one request (system and user parts).
  static std::string sent(const testing::RecordedRequest& r) { return r.body; }

  // Scripts both attempts of every recall row: the first `n` groups of the
  // fixture are captured by the first attempt, the second says NONE.
  void script_recall(std::size_t n) {
    std::size_t seen = 0;
    for (const auto& c : memory_bench::fixture_cases()) {
      std::string reply;
      for (const auto& group : c.expected) {
        if (seen++ >= n) continue;
        reply += "- [FACT] Ada noted";
        for (const auto& f : group) reply += " " + f;
        reply += "\n";
      }
      standin_.queue(anthropic_text(reply.empty() ? "NONE" : reply));
      standin_.queue(anthropic_text("NONE"));
    }
  }

  TempDir dir_;
  LlmStandin standin_;
};

TEST_F(MemBenchExtract, RecallPassesAtNineGroupsAndFailsAtEight) {
  script_recall(9);
  const RunResult pass = run({"--recall", "--backend", "anthropic"});
  EXPECT_EQ(pass.code, 0) << pass.err;
  EXPECT_TRUE(pass.out.starts_with("extraction recall [anthropic]: 75% (9/12 expected facts captured), noise 2/2 "
                                   "clean, atomicity 67% (6/9 bullets) → PASS\n"))
      << pass.out;
  EXPECT_NE(pass.out.find("  ✓ [preference] pref-coffee        1/1  1 bullet(s)\n"), std::string::npos) << pass.out;
  EXPECT_NE(pass.out.find("  ✗ [mixed     ] multi-fact-session 0/3  missed: janitor; 2917; commented\n"),
            std::string::npos)
      << pass.out;
  // One request per row and attempt, in fixture order, each carrying its
  // row's transcript.
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_NE(sent(requests[0]).find("triple-shot cortado"), std::string::npos);
  EXPECT_NE(sent(requests[1]).find("triple-shot cortado"), std::string::npos);
  EXPECT_NE(sent(requests[19]).find("gateway restart completed"), std::string::npos);

  standin_.reset();
  script_recall(8);
  const RunResult fail = run({"--recall", "--backend", "anthropic", "--json"});
  EXPECT_EQ(fail.code, 1) << fail.err;
  const auto j = nlohmann::json::parse(fail.out);
  EXPECT_EQ(j["captured_total"], 8);
  EXPECT_EQ(j["pass"], false);
  EXPECT_EQ(j["attempts_per_fixture"], 2);
  EXPECT_TRUE(fail.out.ends_with("}\n"));
}

TEST_F(MemBenchExtract, RecallAttemptsAndANoisyRow) {
  script_recall(12);
  // Make the ops-status row (the last) speak on its first attempt.
  standin_.reset();
  std::size_t row = 0;
  for (const auto& c : memory_bench::fixture_cases()) {
    std::string reply;
    for (const auto& group : c.expected) {
      reply += "- [FACT] Ada noted";
      for (const auto& f : group) reply += " " + f;
      reply += "\n";
    }
    if (++row == 10) reply = "- [DONE] The gateway restart completed";
    for (int a = 0; a < 3; ++a) standin_.queue(anthropic_text(reply.empty() || a > 0 ? "NONE" : reply));
  }
  const RunResult r = run({"--recall", "--backend", "anthropic"}, {{"ORV_RECALL_BENCH_ATTEMPTS", "+3"}});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("extraction recall [anthropic]: 100% (12/12 expected facts captured), noise 1/2 "))
      << r.out;
  EXPECT_NE(r.out.find("  🔊 [noise     ] noise-ops-status   0/0  1 bullet(s) from noise\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(standin_.requests().size(), 30u);
}

TEST_F(MemBenchExtract, ParityErrorsAndExcludedProviders) {
  const RunResult empty = run({"--recall", "--backends", ", ,"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("--backends needs a comma-separated provider list"), std::string::npos) << empty.err;
  EXPECT_TRUE(standin_.requests().empty());

  // The stand-in refuses every request: the anthropic run never answered
  // and is left out; the heuristic one (no LLM) is the whole table.
  standin_.queue(testing::StandinReply{.path = "/v1/messages",
                                       .status = 401,
                                       .body = R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})",
                                       .sticky = true});
  const RunResult parity = run({"--recall", "--backends", "anthropic, heuristic"});
  EXPECT_EQ(parity.code, 0) << parity.err;
  EXPECT_NE(parity.out.find("[parity] running golden set on 'anthropic'…\n"), std::string::npos) << parity.out;
  EXPECT_NE(parity.out.find("[parity] running golden set on 'heuristic'…\n"), std::string::npos);
  EXPECT_NE(parity.err.find("[parity] 'anthropic' failed: "), std::string::npos) << parity.err;
  EXPECT_NE(parity.err.find(" (excluded from table)\n"), std::string::npos) << parity.err;
  EXPECT_NE(parity.out.find("\nextraction parity (10 fixtures, N=2 attempts):\n"), std::string::npos) << parity.out;
  EXPECT_NE(parity.out.find("  heuristic   "), std::string::npos);
  EXPECT_EQ(parity.out.find("  anthropic   "), std::string::npos) << parity.out;
  EXPECT_NE(parity.out.find("parity: PASS — every provider within 20 points of best\n"), std::string::npos);

  const RunResult none = run({"--recall", "--backends", "anthropic"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no provider produced a report"), std::string::npos) << none.err;
}

TEST_F(MemBenchExtract, StructureBenchFailsAtFortyNine) {
  const auto cases = memory_bench::extract_fixture();
  for (const auto& c : cases) {
    if (c.category == "noop") {
      standin_.queue(anthropic_text("NONE"));
    } else if (c.name == "bugfix-03") {
      standin_.queue(anthropic_text("Why: it leaked\nHow to apply: cap caches"));
    } else {
      standin_.queue(anthropic_text("- [FACT] durable fact\n  Why: reasons"));
    }
  }
  const RunResult r = run({"--backend", "anthropic"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("\nbench-extract [structure] · backend=anthropic · 49/50 passed (98%)\n\n")) << r.out;
  EXPECT_NE(r.out.find("  ✗ [      bugfix] bugfix-03       bullets=0 why=true how=true "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ntotal elapsed: "), std::string::npos);
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 50u);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["messages"][0]["content"],
            "Extract durable memory bullets from this transcript. Follow the standard bullet format with optional "
            "Why:/How to apply: lines.\n\nTranscript:\n" +
                cases[0].transcript);
  EXPECT_EQ(body["system"], "");
}

TEST_F(MemBenchExtract, ProfileOptionErrorsComeBeforeAnyCall) {
  const RunResult unknown = run({"--profiles", "standard,Facts-Plus"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("--profiles: unknown profile \"Facts-Plus\" (standard, facts-plus)"), std::string::npos)
      << unknown.err;

  const auto file = dir_.write("t.jsonl", "{\"messages\": [{\"role\": \"user\", \"content\": \"hi\"}]}\n\n{broken\n");
  const RunResult broken = run({"--profiles", "standard", "--transcripts", file.string(), "--backend", "anthropic"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("--transcripts line 3: "), std::string::npos) << broken.err;
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(MemBenchExtract, ProfilesReachTheExtraction) {
  // Only standard: one tally, no G2 section, exit 0.
  const RunResult alone = run({"--profiles", "standard", "--backend", "anthropic"});
  EXPECT_EQ(alone.code, 0) << alone.err;
  EXPECT_TRUE(alone.out.starts_with("extraction profile A/B — backend anthropic, 60 transcript(s), 1 attempt(s) each\n"))
      << alone.out;
  EXPECT_EQ(alone.out.find("G2"), std::string::npos) << alone.out;
  EXPECT_EQ(standin_.requests().size(), 60u);

  // Both: facts-plus writes one coding fact more than standard, so G2
  // passes; its requests carry the source line, standard's do not.
  standin_.reset();
  for (int transcript = 0; transcript < 60; ++transcript) {
    for (int profile = 0; profile < 2; ++profile) {
      const bool fact = transcript == 10 && profile == 1;
      standin_.queue(anthropic_text(fact ? "- [DECISION] SQLite chosen for the local store" : "NONE"));
    }
  }
  const RunResult both = run({"--profiles", "standard,facts-plus", "--backend", "anthropic"});
  EXPECT_EQ(both.code, 0) << both.err << both.out;
  EXPECT_NE(both.out.find("\nG2 — PASS\n"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("  ✓ facts-plus writes more fact-kind bullets from coding sessions (1 vs 0)\n"),
            std::string::npos)
      << both.out;
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 120u);
  const auto st = nlohmann::json::parse(requests[20].body);
  const auto fp = nlohmann::json::parse(requests[21].body);
  EXPECT_EQ(st["messages"][0]["content"].get<std::string>().find("Source: "), std::string::npos);
  EXPECT_TRUE(fp["messages"][0]["content"].get<std::string>().starts_with("Source: coding session (fixture)\n"))
      << fp["messages"][0]["content"];
  EXPECT_NE(st.dump(), fp.dump());
  EXPECT_NE(st["system"].dump(), fp["system"].dump());

  // Equal coding facts fail G2, in JSON too.
  standin_.reset();
  const RunResult equal = run({"--profiles", "facts-plus,standard", "--backend", "anthropic", "--json"});
  EXPECT_EQ(equal.code, 1) << equal.err;
  const auto j = nlohmann::json::parse(equal.out);
  EXPECT_EQ(j["tallies"][0]["profile"], "facts-plus");
  EXPECT_EQ(j["g2"][0][1], false);
}

}  // namespace
}  // namespace orv
