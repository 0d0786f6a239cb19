// The replay arms: building each arm's request, the pairwise judge's
// answers, and the tallies of a pass whose calls go to the loopback
// stand-in (two answers, then the judge in both orders, per turn).
#include "replay/arms_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/memory_config.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::replay::arms {
namespace {

using orv::testing::anthropic_text;

TEST(ReplayArmsSubstitute, ShippedIsUnchangedOthersSwapTheBlockTrimmed) {
  const ArmTurn turn{.turn_id = "t", .request = "Sys\n\n- likes tea\n\nQ? - likes tea", .block = "\n- likes tea\n"};
  EXPECT_EQ(substitute(turn, shipped_arm()), turn.request);
  EXPECT_EQ(substitute(turn, {"none", ""}), "Sys\n\nQ? - likes tea");
  EXPECT_EQ(substitute(turn, {"chatgpt", "\n\n- drinks coffee\n\n"}), "Sys\n\n- drinks coffee\n\nQ? - likes tea");
  EXPECT_EQ(substitute({.request = "Sys", .block = "  "}, shipped_arm()), std::nullopt);
  EXPECT_EQ(substitute({.request = "Sys", .block = "absent"}, {"none", ""}), std::nullopt);
  EXPECT_EQ(substitute({.request = "Sys", .block = "absent"}, shipped_arm()), std::nullopt);
}

// Covers missing and blank WHY lines, lower case, doubled colons, a preamble and replies that name
// no winner. Verdict letters are matched in lower case only, so "A" maps to "unknown".
TEST(ReplayArmsJudge, AnswersAndTheirVerdicts) {
  const std::string shape = "the judge did not answer in the required shape: ";
  struct Case {
    std::string answer;
    PairVerdict expected;
  };
  // In the first case the reason is the winner line as the judge wrote it, not the upper-cased
  // copy used for matching. The last case cuts a reply of 200 characters to 160.
  const Case cases[] = {
      {"winner: a", {"a", "winner: a"}},
      {"WINNER: TIE\nWHY: neither knows them", {"tie", "neither knows them"}},
      {"WINNER: B\nWhy: knows the dog's name", {"b", "knows the dog's name"}},
      {"WINNER: B", {"b", "WINNER: B"}},
      {"  WINNER:: B extra\n  why:   ", {"b", "WINNER:: B extra"}},
      {"preamble\nWinner:A\nWHY:: the role", {"a", "the role"}},
      {"WINNER: Answer A", {"unknown", "the judge named no winner: WINNER: Answer A"}},
      {"WINNER:", {"unknown", "the judge named no winner: WINNER:"}},
      {"A is better", {"unknown", shape + "A is better"}},
      {std::string(200, 'z'), {"unknown", shape + std::string(160, 'z')}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_pair_answer(c.answer), c.expected) << c.answer;

  EXPECT_EQ(arm_for_verdict("a", "orv", "chatgpt"), "orv");
  EXPECT_EQ(arm_for_verdict("b", "orv", "chatgpt"), "chatgpt");
  EXPECT_EQ(arm_for_verdict("tie", "orv", "chatgpt"), "tie");
  EXPECT_EQ(arm_for_verdict("unknown", "orv", "chatgpt"), "unknown");
  EXPECT_EQ(arm_for_verdict("A", "orv", "chatgpt"), "unknown");
}

TEST(ReplayArmsJudge, PromptCutsTheQuestionAndTrimsTheAnswers) {
  // The question's 1300 letters come out as 1200, and the blank line straight after them shows
  // that nothing else of it follows.
  const std::string prompt = pair_prompt("  " + std::string(1300, 'q') + " ", "\n first \n", "second");
  EXPECT_TRUE(prompt.starts_with("A person asked their assistant this:\n\n" + std::string(1200, 'q') + "\n\n"));
  EXPECT_NE(prompt.find("ANSWER A:\nfirst\n\nANSWER B:\nsecond\n\nONE question: which answer would serve THIS "
                        "PERSON better?"),
            std::string::npos);
  EXPECT_NE(prompt.find("Reply with exactly two lines and nothing else:\nWINNER: A"), std::string::npos);
}

class ReplayArmsPass : public ::testing::Test {
 protected:
  void SetUp() override { orv::testing::use_llm_standin(env_, standin_, dir_.path()); }

  ArmTurn turn(const std::string& id) {
    // The block has to occur in the request, or substitute would give nothing and the turn would
    // be skipped without using its queued replies.
    return {.turn_id = id, .request = "Sys\n\n- likes tea\n\nQ?", .block = "- likes tea", .question = "Q?"};
  }
  // Left before right, as run_arms requests them.
  void answers() {
    standin_.queue(anthropic_text("left answer"));
    standin_.queue(anthropic_text("right answer"));
  }
  void judge(const std::string& text) { standin_.queue(anthropic_text(text)); }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

// One pass over seven turns, each ending in a different way, with the tallies checked together. A
// turn that used more or fewer replies than planned would shift the replies of those after it.
TEST_F(ReplayArmsPass, TwoOrdersDecideTieInconsistentAndUnknown) {
  // t1: A then B — both name the left arm; t2: A then A — inconsistent;
  // t3: TIE twice; t4: malformed first judgment; t5: the judge fails once.
  answers(), judge("WINNER: A\nWHY: the role"), judge("WINNER: B\nWHY: the role again");
  // "A" in both orders names the left arm first and the right arm second, so position decided and
  // neither arm gets a win.
  answers(), judge("WINNER: A\nWHY: one"), judge("WINNER: A\nWHY: two");
  answers(), judge("WINNER: TIE"), judge("WINNER: TIE");
  // One unreadable judgment is enough to make the trial unknown, even though the other names a
  // winner.
  answers(), judge("no idea"), judge("WINNER: A");
  answers(), judge("WINNER: A"), standin_.queue(orv::testing::status_reply(400, R"({"error":{"message":"bad"}})"));
  // t6: the right answer fails — no trial.
  standin_.queue(anthropic_text("left answer"));
  // The right answer fails, so no judgments are queued for this turn.
  standin_.queue(orv::testing::status_reply(400, R"({"error":{"message":"bad"}})"));

  // t7's block is not in its request, so it is skipped without a call and needs no replies.
  std::vector<ArmTurn> turns{turn("t1"), turn("t2"), turn("t3"), turn("t4"), turn("t5"), turn("t6"),
                             {.turn_id = "t7", .request = "Sys", .block = "missing"}};
  const ArmsReport report = run_arms(turns, shipped_arm(), {"chatgpt", "- drinks coffee"}, "anthropic", config_);
  ASSERT_EQ(report.trials.size(), 5u);
  EXPECT_EQ(report.trials[0].verdict_left_first, "orv");
  EXPECT_EQ(report.trials[0].verdict_right_first, "orv");
  EXPECT_EQ(report.trials[0].winner, "orv");
  EXPECT_EQ(report.trials[0].judge, "the role");
  EXPECT_EQ(report.trials[1].winner, "inconsistent");
  EXPECT_EQ(report.trials[1].judge, "order-first: orv (one) | order-second: chatgpt (two)");
  EXPECT_EQ(report.trials[2].winner, "tie");
  EXPECT_EQ(report.trials[3].winner, "unknown");
  EXPECT_EQ(report.trials[3].judge, "the judge did not answer in the required shape: no idea");
  EXPECT_EQ(report.trials[4].winner, "unknown");
  EXPECT_TRUE(report.trials[4].judge.starts_with("the judge could not be reached: ")) << report.trials[4].judge;
  // Only t1 gives a win; "chatgpt" has no entry, rather than one of zero.
  EXPECT_EQ(report.wins, (std::map<std::string, std::int64_t>{{"orv", 1}}));
  EXPECT_EQ(report.ties, 1);
  EXPECT_EQ(report.inconsistent, 1);
  EXPECT_EQ(report.unknown, 2);
  // t6, whose answer failed, and t7, whose block is absent, share this counter.
  EXPECT_EQ(report.skipped_unsubstitutable, 2);
  EXPECT_EQ(report.calls, 4 * 4 + 3 + 1);  // four full turns, t5 without its failed judgment, t6's left answer
  EXPECT_EQ(report.provider, "anthropic");

  // The right request carries the arm's block in place of the shipped one.
  const auto requests = standin_.requests();
  // The first two requests are t1's left and right answers.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("- likes tea"), std::string::npos);
  EXPECT_EQ(requests[1].body.find("- likes tea"), std::string::npos);
  EXPECT_NE(requests[1].body.find("- drinks coffee"), std::string::npos);
  EXPECT_EQ(requests.size(), 4u * 5 + 2);
}

}  // namespace
}  // namespace orv::replay::arms
