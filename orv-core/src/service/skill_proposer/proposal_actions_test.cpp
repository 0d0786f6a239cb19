// The workflow document of a proposal from a recurring ask: the reading
// form, the approval form with its questions, and slot substitution of
// single steps.
#include "skill_proposer/proposal_actions.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::skill_proposer {
namespace {

using nlohmann::json;

// Leaves `ok` at its default, since building the document reads just the server, tool and
// arguments.
TrajectoryStep step(std::string server, std::string tool, json args = json::object()) {
  return {.server = std::move(server), .tool = std::move(tool), .args = std::move(args)};
}

TEST(ProposalActions, AReadingChainRunsAtOnceAndOffersToRunAgain) {
  // Both tools count as read-only, which selects the form without an approval stop.
  const std::vector<TrajectoryStep> steps = {step("cal", "list_events", {{"to", "x"}}),
                                             step("mail", "search_messages", {{"q", "y"}})};
  // The slot matches the "to" member of the first step, yet the expected text keeps "x": without a
  // changing step the slots are not used.
  const std::vector<SlotArgument> slots = {{"cal", "list_events", "to"}};
  const ProposalActions made = build_proposal_actions(steps, slots);
  EXPECT_FALSE(made.has_actions);
  // nlohmann::json keeps object keys sorted, so the dump is stable and "args" comes before
  // "server" and "tool", whatever order the code wrote them in.
  EXPECT_EQ(made.document.dump(),
            R"({"initial_steps":[{"args":{"to":"x"},"server":"cal","tool":"list_events"},)"
            R"({"args":{"q":"y"},"server":"mail","tool":"search_messages"}],"schema_version":"1.0",)"
            R"("stopping_points":[{"id":1,"options":{"1":{"label":"Run again","steps":[)"
            R"({"args":{"to":"x"},"server":"cal","tool":"list_events"},)"
            R"({"args":{"q":"y"},"server":"mail","tool":"search_messages"}],"vars":{}},)"
            R"("2":{"label":"Done","steps":[],"vars":{}}},"title":"Run complete","type":"menu"}]})");
}

TEST(ProposalActions, AChangingStepWaitsBehindOneQuestionPerSlot) {
  // list_threads is the one reading step here. send_message has both "To" and "to", which are
  // separate JSON members, and run_report has no slot, so its "day" must come through unchanged.
  const std::vector<TrajectoryStep> steps = {
      step("mail", "list_threads", {{"to", "a"}}),
      step("mail", "send_message", {{"To", "b"}, {"body", "hi"}, {"to", "c"}}),
      step("cal", "run_report", {{"day", 1}})};
  // Three slots share the variable SLOT_TO. They must give one question, which puts the approval
  // at id 2, while each of the three arguments is still replaced.
  const std::vector<SlotArgument> slots = {{"mail", "send_message", "to"},
                                           {"mail", "send_message", "To"},
                                           {"mail", "list_threads", "to"}};
  const ProposalActions made = build_proposal_actions(steps, slots);
  EXPECT_TRUE(made.has_actions);
  // The approved steps keep their running order, and the title joins them with ", then ". "To"
  // sorts before "body" because upper-case letters come first in byte order.
  EXPECT_EQ(made.document.dump(),
            R"({"initial_steps":[{"args":{"to":"{{SLOT_TO}}"},"server":"mail","tool":"list_threads"}],)"
            R"("schema_version":"1.0","stopping_points":[{"capture_as":"SLOT_TO","id":1,"options":{},)"
            R"("title":"Who should it go to?","type":"text_input"},{"approval_stop":true,"id":2,)"
            R"("options":{"1":{"label":"Yes, do it","steps":[{"args":{"To":"{{SLOT_TO}}","body":"hi",)"
            R"("to":"{{SLOT_TO}}"},"server":"mail","tool":"send_message"},{"args":{"day":1},"server":"cal",)"
            R"("tool":"run_report"}],"vars":{}},"2":{"label":"No, stop here","steps":[],"vars":{}}},)"
            R"("title":"Ready to do this: mail.send_message, then cal.run_report. Go ahead?","type":"menu"}]})");
}

TEST(ProposalActions, QuestionsFollowTheArgumentName) {
  // The step has empty arguments, so the questions below come from the slots alone and not from
  // members found in a step.
  const std::vector<TrajectoryStep> steps = {step("pay", "send_money")};
  // Mixed-case names check that the question is chosen without regard to case. "amounts" checks
  // that a name merely starting with "amount" gets the default question.
  const std::vector<SlotArgument> slots = {
      {"pay", "send_money", "price"},   {"pay", "send_money", "Quantity"},
      {"pay", "send_money", "AMOUNT"},  {"pay", "send_money", "channel"},
      {"pay", "send_money", "Chat_ID"}, {"pay", "send_money", "channel_id"},
      {"pay", "send_money", "email"},   {"other", "tool", "amounts"},
  };
  const ProposalActions made = build_proposal_actions(steps, slots);
  // A reference into `made`, which has to outlive the checks below.
  const json& stops = made.document["stopping_points"];
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SLOT_PRICE", "How much?"},
      {"SLOT_QUANTITY", "How much?"},
      {"SLOT_AMOUNT", "How much?"},
      {"SLOT_CHANNEL", "Which channel or chat?"},
      {"SLOT_CHAT_ID", "Which channel or chat?"},
      {"SLOT_CHANNEL_ID", "Which channel or chat?"},
      {"SLOT_EMAIL", "Who should it go to?"},
      {"SLOT_AMOUNTS", "Who should it go to?"},  // matches no step, still asked
  };
  // One more than the questions, for the approval. The assertion ends the test on a mismatch,
  // before the loop indexes entries that may not exist.
  ASSERT_EQ(stops.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Ids start at 1 while the index starts at 0, and the questions keep the order of the slots.
    EXPECT_EQ(stops[i]["id"], i + 1);
    EXPECT_EQ(stops[i]["capture_as"], expected[i].first);
    EXPECT_EQ(stops[i]["title"], expected[i].second);
    EXPECT_EQ(stops[i]["type"], "text_input");
  }
  // Eight questions take ids 1 to 8, so the approval gets 9.
  EXPECT_EQ(stops.back()["id"], 9);
  // send_money counts as changing, so no step is left to run at once.
  EXPECT_TRUE(made.document["initial_steps"].empty());
}

TEST(ProposalActions, WithoutSlotsTheApprovalIsTheOnlyStop) {
  // The temporary vector ends with this statement; the document stays valid because it holds its
  // own copies of the step's values.
  const ProposalActions made =
      build_proposal_actions(std::vector<TrajectoryStep>{step("tasks", "create_task")}, {});
  // Asserted first, because the lines below index element 0.
  ASSERT_EQ(made.document["stopping_points"].size(), 1u);
  EXPECT_EQ(made.document["stopping_points"][0]["id"], 1);
  EXPECT_EQ(made.document["stopping_points"][0]["approval_stop"], true);
}

TEST(ProposalActions, StepToJsonSubstitutesMembersOfObjectArgsOnly) {
  // The first two slots fit the step. The third differs in tool and the fourth in server, so
  // "body" must keep its value "b".
  const std::vector<SlotArgument> slots = {{"s", "send", "to"}, {"s", "send", "n"},
                                           {"s", "other", "body"}, {"x", "send", "body"}};
  // The number 5 becomes a string placeholder: the type of the old value plays no part in the
  // replacement.
  EXPECT_EQ(step_to_json(step("s", "send", {{"to", "a"}, {"n", 5}, {"body", "b"}}), slots),
            (json{{"server", "s"},
                  {"tool", "send"},
                  {"args", {{"to", "{{SLOT_TO}}"}, {"n", "{{SLOT_N}}"}, {"body", "b"}}}}));
  // The array contains the text "to", but as an element and not as a member name, so nothing is
  // replaced.
  EXPECT_EQ(step_to_json(step("s", "send", json::array({"to", "a"})), slots)["args"],
            json::array({"to", "a"}));
  // A bare string and a null take the same early return as the array, before any member lookup.
  EXPECT_EQ(step_to_json(step("s", "send", "to"), slots)["args"], "to");
  EXPECT_EQ(step_to_json(step("s", "send", nullptr), slots)["args"], nullptr);
  // A slot name whose member is absent adds nothing.
  EXPECT_EQ(step_to_json(step("s", "send", json::object()), slots)["args"], json::object());
}

}  // namespace
}  // namespace orv::skill_proposer
