// A turn's tool signature, the steps it rests on, and the search for the
// earlier turn that repeats an ask (word-overlap similarity).
#include "skill_proposer/turn_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skill_proposer/step_filters.h"
#include "support/scoped_env.h"

namespace orv::skill_proposer {
namespace {

using nlohmann::json;
using Keys = std::vector<std::string>;

// Checks the turn comparison from the bottom up: finding raw payloads, choosing plain steps,
// building signatures, and finally searching earlier turns. This helper builds successful steps
// without arguments unless told otherwise, so each case spells out just what matters to it. The
// search tests share a fixture that supplies a two-call turn and its signature, and expect scores
// based on word overlap. Signatures are also compared with distinct_tool_calls, because
// find_earlier_matching_ask takes that list in place of a signature.
TrajectoryStep step(std::string server, std::string tool, json args = json::object(),
                    bool ok = true) {
  return {std::move(server), std::move(tool), std::move(args), ok};
}

TEST(TurnSignature, RawKeyAtAnyDepth) {
  // The false cases are near misses: longer names, another letter case, and "_raw" as a value
  // instead of a member name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"_raw": 1})", true},
      {R"({"a": {"b": {"_raw": {}}}})", true},
      {R"({"a": [1, {"_raw": null}]})", true},
      {R"([{"_raw": 1}])", true},
      {R"({"my_raw": 1, "_rawdata": 2, "_RAW": 3})", false},
      {R"({"a": "_raw"})", false},
      {R"("_raw")", false},
      {R"({})", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(has_raw_key(json::parse(text)), want);
  }
}

TEST(TurnSignature, PlainStepsLeaveOutIdsAndRawPayloadsAndRepeats) {
  const std::vector<TrajectoryStep> steps = {
      step("gmail", "get_message", {{"id", "msg_0a1b2c3d4e"}}),          // literal id
      step("gmail", "get_message", {{"id", "report_final"}}),            // kept: no digit
      step("gmail", "get_message", {{"id", "other"}}),                   // a repeat
      step("gmail", "list", {{"ids", json::array({json::array({"thread-2024-0001"})})}}),
      step("gmail", "read", {{"x", {{"_raw", "..."}}}}),
      step("drive", "find", {{"name", "a1b2c3d4e"}}),                    // 9 bytes: kept
      step("drive", "open", {{"msg_0a1b2c3d4e", "names are not tested"}}),
  };
  // steps[0] is rejected for its id without claiming gmail.get_message, so steps[1] is kept and
  // steps[2] becomes the repeat. steps[3] shows that ids are found inside nested arrays, and
  // steps[6] that member names are not examined for them.
  const auto kept = plain_steps(steps);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], steps[1]);
  EXPECT_EQ(kept[1], steps[5]);
  EXPECT_EQ(kept[2], steps[6]);
}

TEST(TurnSignature, SortedKeysOfThePlainMcpCalls) {
  struct Case {
    std::string name;
    std::vector<TrajectoryStep> steps;
    Keys want;
  };
  // Byte order puts "Zeta" before "gmail", since capitals sort ahead of small letters. Built-in
  // server names match by exact case, so "Gateway" counts as an ordinary server.
  const std::vector<Case> cases = {
      {"one call", {step("gmail", "send_message")}, {"gmail.send_message"}},
      {"twice is once", {step("gmail", "send_message"), step("gmail", "send_message")},
       {"gmail.send_message"}},
      {"sorted in byte order",
       {step("slack", "post_message"), step("gmail", "send_message"), step("Zeta", "a")},
       {"Zeta.a", "gmail.send_message", "slack.post_message"}},
      {"built-in servers and failed calls are left out",
       {step("shell", "run_command"), step("cli", "x"), step("gateway", "x"), step("", "x"),
        step("gmail", "send_message", json::object(), false)},
       {}},
      {"script-like calls stay", {step("fs", "run_script"), step("Gateway", "x")},
       {"Gateway.x", "fs.run_script"}},
      {"a literal id is left out",
       {step("gmail", "get_message", {{"id", "msg_0a1b2c3d4e"}}), step("gmail", "list")},
       {"gmail.list"}},
      {"a nested raw payload is left out",
       {step("gmail", "read", {{"a", {{"b", {{"_raw", 1}}}}}}), step("gmail", "list")},
       {"gmail.list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool_signature(c.steps), c.want);
    // Both functions must agree on each case, or the two search entry points could give different
    // answers for the same turn.
    EXPECT_EQ(distinct_tool_calls(c.steps), c.want);
  }
}

TEST(TurnSignature, OneToolCalledTwiceIsOneDistinctCall) {
  // The arguments differ, but the key holds just server and tool.
  const std::vector<TrajectoryStep> steps = {step("gmail", "send_message", {{"to", "a"}}),
                                             step("gmail", "send_message", {{"to", "b"}})};
  EXPECT_EQ(distinct_tool_calls(steps), Keys{"gmail.send_message"});
}

class EarlierAsk : public ::testing::Test {
 protected:
  // Set for the lifetime of each test, since the expected matches rest on word overlap.
  orv::testing::ScopedEnv lexical_{"ORV_SKILL_SIM_LEXICAL", "1"};

  static SkillTrajectory turn(std::int64_t id, std::string conversation, std::string ask,
                              std::vector<TrajectoryStep> steps) {
    SkillTrajectory t;
    t.id = id;
    t.conversation_id = std::move(conversation);
    t.prompt_excerpt = std::move(ask);
    t.steps = std::move(steps);
    return t;
  }
  const std::vector<TrajectoryStep> calendar_ = {step("cal", "list_events"),
                                                 step("gmail", "send_message")};
  // Must stay declared after calendar_: members are initialized in declaration order, and this one
  // is computed from it.
  const Keys signature_ = tool_signature(calendar_);
};

TEST_F(EarlierAsk, TheFirstCandidatePassingAllThreeTests) {
  const std::string ask = "send the calendar summary to bob";
  // Each of the first four fails one test: 9 and 8 are not real asks, 7 lacks a call, and 6 has
  // different wording. Turn 5 wins over 4, although 4 repeats the ask word for word, because the
  // search takes the first match and not the best one.
  const std::vector<SkillTrajectory> candidates = {
      turn(9, "web:1", "ok do it now", calendar_),                             // a reply
      turn(8, "test-1", "send the calendar summary to bob", calendar_),        // not the person's
      turn(7, "web:1", "send the calendar summary to bob", {step("cal", "list_events")}),
      turn(6, "web:1", "what is the weather in paris tomorrow", calendar_),    // another ask
      turn(5, "web:2", "please send my calendar summary to bob now", calendar_),
      turn(4, "web:3", "send the calendar summary to bob", calendar_),
  };
  const auto found = find_matching_turn(candidates, signature_, ask);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 5);
  const auto same = find_earlier_matching_ask(candidates, distinct_tool_calls(calendar_), ask);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, 5);
  // Only the four failing candidates remain, so nothing is found.
  EXPECT_FALSE(find_matching_turn(std::span(candidates).first(4), signature_, ask));
  EXPECT_FALSE(find_matching_turn({}, signature_, ask));
}

TEST_F(EarlierAsk, SimilarAtSixtyFiveHundredthsOrMore) {
  // Twenty words against thirteen of them: overlap 13/20 = 0.65.
  std::string twenty, thirteen, twelve;
  // The words run from w101 to w120. `thirteen` shares w101 to w113 and fills up with x114 to
  // x120; `twelve` shares one word fewer, for 12/20 = 0.60. Dividing by the 27 different words of
  // both texts would give about 0.48 for `thirteen`, so the test also fixes the way overlap is
  // measured.
  for (int i = 1; i <= 20; ++i) {
    const std::string w = "w" + std::to_string(100 + i);
    twenty += w + " ";
    thirteen += (i <= 13 ? w : "x" + std::to_string(100 + i)) + " ";
    twelve += (i <= 12 ? w : "x" + std::to_string(100 + i)) + " ";
  }
  const std::vector<SkillTrajectory> at = {turn(1, "web:1", thirteen, calendar_)};
  const std::vector<SkillTrajectory> below = {turn(1, "web:1", twelve, calendar_)};
  EXPECT_TRUE(find_matching_turn(at, signature_, twenty));
  EXPECT_FALSE(find_matching_turn(below, signature_, twenty));
}

TEST_F(EarlierAsk, EmptySignaturesAreEqualAndTheAsksDecide) {
  // A shell call adds nothing to a signature, so this turn's is empty and equals
  // tool_signature({}). Similarity of the asks is then the only test left to separate the two
  // searches.
  const std::vector<TrajectoryStep> shell_only = {step("shell", "run_command", {{"cmd", "ls"}})};
  const std::vector<SkillTrajectory> candidates = {
      turn(3, "web:1", "list the files in my project folder", shell_only)};
  EXPECT_TRUE(find_matching_turn(candidates, tool_signature({}), "list the files in the project folder"));
  EXPECT_FALSE(find_matching_turn(candidates, tool_signature({}), "book a table for two tonight"));
}

}  // namespace
}  // namespace orv::skill_proposer
