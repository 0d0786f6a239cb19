// The replay-arms report line around 20 judged trials, the position
// diagnostic and the JSON form.
#include "replay/arms_report.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::replay::arms {
namespace {

// p is the verdict with orv shown first, q the verdict with chatgpt shown first. The arms are
// fixed, so the two verdicts alone decide what the position diagnostic sees.
ArmTrial trial(std::string p, std::string q, std::string winner) {
  return {.turn_id = "t", .left = "orv", .right = "chatgpt", .verdict_left_first = std::move(p),
          .verdict_right_first = std::move(q), .winner = std::move(winner), .judge = "why"};
}

// `decided_orv` + `decided_right` + `ties` trials judged alike both ways.
ArmsReport report_of(int decided_orv, int decided_right, int ties, int inconsistent, int unknown) {
  ArmsReport r;
  r.provider = "ollama";
  for (int i = 0; i < decided_orv; ++i) r.trials.push_back(trial("orv", "orv", "orv"));
  for (int i = 0; i < decided_right; ++i) r.trials.push_back(trial("chatgpt", "chatgpt", "chatgpt"));
  for (int i = 0; i < ties; ++i) r.trials.push_back(trial("tie", "tie", "tie"));
  // Naming orv and then chatgpt means the answer shown first was picked both times.
  for (int i = 0; i < inconsistent; ++i) r.trials.push_back(trial("orv", "chatgpt", "inconsistent"));
  // Neither verdict names an arm, so these trials add nothing to the position counts.
  for (int i = 0; i < unknown; ++i) r.trials.push_back(trial("unknown", "tie", "unknown"));
  // An arm without wins is left out of the map, which makes the report line depend on the fallback
  // to 0 for a missing arm.
  if (decided_orv) r.wins["orv"] = decided_orv;
  if (decided_right) r.wins["chatgpt"] = decided_right;
  r.ties = ties;
  r.inconsistent = inconsistent;
  r.unknown = unknown;
  return r;
}

// The three reports sit around the threshold of 20: 12 + 5 + 4 is 21, 0 + 16 + 4 is exactly 20 and
// still gives numbers, 10 + 5 + 4 is 19 and does not. Inconsistent and unknown trials do not help
// to reach it.
TEST(ReplayArmsReport, ANumberOnlyFromTwentyJudged) {
  EXPECT_EQ(render_report(report_of(12, 5, 4, 3, 1), "chatgpt"),
            "orv 12, chatgpt 5, tie 4 (of 21 judged the same way in both orders; 3 flipped with the order, 1 the "
            "judge could not call)");
  EXPECT_EQ(render_report(report_of(0, 16, 4, 0, 0), "chatgpt"),
            "orv 0, chatgpt 16, tie 4 (of 20 judged the same way in both orders; 0 flipped with the order, 0 the "
            "judge could not call)");
  EXPECT_EQ(render_report(report_of(10, 5, 4, 2, 3), "chatgpt"),
            "19 trial(s) survived judging in both orders — under 20, so there is no honest comparison yet (2 were "
            "inconsistent, 3 unjudgeable)");
}

TEST(ReplayArmsReport, PositionDiagnosticShowsWhatBeingSecondIsWorth) {
  // Each arm wins 6 of the 10 judgments in which it was shown second and 4
  // of the 10 in which it was shown first.
  ArmsReport r;
  // Trials 0 to 3 name chatgpt twice, 4 and 5 name chatgpt and then orv, 6 to 9 name orv twice.
  // The winner "x" matches no arm, which shows that the diagnostic reads the verdicts and not the
  // winner.
  for (int i = 0; i < 10; ++i)
    r.trials.push_back(trial(i < 6 ? "chatgpt" : "orv", i < 4 ? "chatgpt" : "orv", "x"));
  EXPECT_EQ(position_diagnostic(r, "chatgpt"),
            "\nposition diagnostic: a single judgment picked whichever answer was shown first 40% of the time (half "
            "is clean)\n"
            "  orv: +20 points purely from being shown second\n"
            "  chatgpt: +20 points purely from being shown second\n"
            "  (neutralised — a win counts only when it survives the swap)\n");
  // The first place was picked 4 times by the left-first verdicts and 4 times by the right-first
  // ones, so 8 of 20.
  EXPECT_DOUBLE_EQ(*position_bias(r.trials), 0.4);

  // Only ties and unknowns: no diagnostic at all.
  EXPECT_EQ(position_diagnostic(report_of(0, 0, 3, 0, 2), "chatgpt"), "");
  // With no judgment naming an arm the share is absent, not 0, since 0 would mean that the second
  // answer was picked every time.
  EXPECT_EQ(position_bias(report_of(0, 0, 3, 0, 0).trials), std::nullopt);

  // Every judgment picks the first answer; each arm was seen in both places.
  ArmsReport first;
  // One trial is enough for both arm lines, since each arm is seen once in each place. Each wins 1
  // of 1 when first and 0 of 1 when second, hence -100.
  first.trials.push_back(trial("orv", "chatgpt", "inconsistent"));
  EXPECT_EQ(position_diagnostic(first, "chatgpt"),
            "\nposition diagnostic: a single judgment picked whichever answer was shown first 100% of the time (half "
            "is clean)\n"
            "  orv: -100 points purely from being shown second\n"
            "  chatgpt: -100 points purely from being shown second\n"
            "  (neutralised — a win counts only when it survives the swap)\n");
}

TEST(ReplayArmsReport, JsonKeepsTheDeclaredKeyOrder) {
  ArmsReport r = report_of(1, 0, 0, 0, 0);
  // Added after "orv" but expected before it in the text, so the wins follow the order of the map
  // and not the order of insertion.
  r.wins["b-arm"] = 2;
  r.calls = 4;
  const std::string text = report_json(r);
  EXPECT_TRUE(text.starts_with("{\n  \"provider\": \"ollama\",\n  \"trials\": [\n    {\n      \"turn_id\": \"t\",\n"
                               "      \"left\": \"orv\",\n      \"right\": \"chatgpt\",\n"
                               "      \"verdict_left_first\": \"orv\",\n      \"verdict_right_first\": \"orv\",\n"
                               "      \"winner\": \"orv\",\n      \"judge\": \"why\"\n    }\n  ],\n"
                               "  \"wins\": {\n    \"b-arm\": 2,\n    \"orv\": 1\n  },\n"))
      << text;
  // Checks the tail separately, down to the closing brace, so a trailing line end or a key added
  // after declined would fail here.
  EXPECT_TRUE(text.ends_with("\"ties\": 0,\n  \"inconsistent\": 0,\n  \"unknown\": 0,\n"
                             "  \"skipped_unsubstitutable\": 0,\n  \"calls\": 4,\n  \"declined\": null\n}"))
      << text;
}

}  // namespace
}  // namespace orv::replay::arms
