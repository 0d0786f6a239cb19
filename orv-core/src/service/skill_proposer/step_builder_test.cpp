// The chain step builder: the two-turn calendar-to-mail shape written out
// byte for byte, carried-value numbering and binding, the questions asked
// per slot, the closing menus and the turn labels.
#include "skill_proposer/step_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::skill_proposer {
namespace {

using nlohmann::json;

// Steps made here carry an empty argument object unless the test gives one, which is why a bare
// call appears as "args":{} in the written documents. The success flag isn't set here and keeps
// the struct's own default.
TrajectoryStep step(std::string server, std::string tool, json args = json::object()) {
  return {.server = std::move(server), .tool = std::move(tool), .args = std::move(args)};
}

// The server and tool name the step that produced the value, not the one that uses it. The value
// is the text looked for in the arguments of the turn it is carried into, and the path is what
// gets written into the producer's "capture".
CarriedValue carried(std::string value, std::string server, std::string tool, std::string path) {
  return {.value = std::move(value), .server = std::move(server), .tool = std::move(tool),
          .path = std::move(path)};
}

// One document shows each of the main rewrites. "Standup" comes out of list_events, so the mail's
// subject becomes {{CARRY_1}} and the calendar step captures it. "to" is a slot, so it becomes
// {{SLOT_TO}} and gets a question.
TEST(StepBuilder, CalendarThenMailIsWrittenByteForByte) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("calendar", "list_events", {{"max", 5}})}},
      {.steps = {step("gmail", "send_email", {{"subject", "Standup"}, {"to", "bob@example.com"}})},
       .carried = {carried("Standup", "calendar", "list_events", "items[0].summary")}},
  };
  const std::vector<SlotArgument> slots = {{"gmail", "send_email", "to"}};
  const BuiltSteps built = build_steps(chain, slots);

  // Comparing the dump is stable because nlohmann::json keeps object keys sorted, so the order in
  // which the builder sets members can't change these bytes. The question has id 1 and the menu id
  // 2: the answer must exist before the approved step that uses {{SLOT_TO}} runs.
  EXPECT_EQ(built.actions.dump(),
            R"({"initial_steps":[{"args":{"max":5},"capture":{"CARRY_1":"items[0].summary"},)"
            R"("server":"calendar","stop_if_empty":true,"tool":"list_events"}],"schema_version":"1.0",)"
            R"("stopping_points":[{"capture_as":"SLOT_TO","id":1,"options":{},"title":"Who should it go to?",)"
            R"("type":"text_input"},{"approval_stop":true,"id":2,"options":{"1":{"label":"Yes, do it",)"
            R"("steps":[{"args":{"subject":"{{CARRY_1}}","to":"{{SLOT_TO}}"},"server":"gmail",)"
            R"("tool":"send_email"}],"vars":{}},"2":{"label":"No, stop here","steps":[],"vars":{}}},)"
            R"("title":"Ready to do this: gmail.send_email. Go ahead?","type":"menu"}]})");
  EXPECT_TRUE(built.has_actions);
  // Both labels come from the first step of their turn. The mail turn reads "a note by email", not
  // "your email", because its tool is send_email.
  EXPECT_EQ(built.labels, (std::vector<std::string>{"your calendar", "a note by email"}));
  // Ids are unsigned numbers, as the workflow loader reads them.
  EXPECT_TRUE(built.actions["stopping_points"][0]["id"].is_number_unsigned());
}

TEST(StepBuilder, CarriedValuesAreNumberedAcrossTheChainAndBoundInsideTexts) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("calendar", "list_events"), step("calendar", "list_events", {{"page", 2}})},
       .carried = {carried("ignored", "x", "y", "p")}},
      {.steps = {step("notes", "get_note", {{"title", "Notes for Standup"}}),
                 step("crm", "find_contact")},
       .carried = {carried("Standup", "calendar", "list_events", "a"),
                   carried("absent", "calendar", "delete_event", "b")}},
      {.steps = {step("gmail", "send_email",
                      {{"body", json::array({"Standup and Ann", {{"deep", "Ann"}}})},
                       {"Ann", 42},
                       {"to", "ann@x.org"}})},
       .carried = {carried("Ann", "crm", "find_contact", "c"),
                   carried("ann@x.org", "notes", "get_note", "d")}},
  };
  // Without slots there are no questions, so the approval menu is the only stopping point and
  // back() below finds it.
  const BuiltSteps built = build_steps(chain, {});
  const json& initial = built.actions["initial_steps"];
  // The two calendar reads, get_note and find_contact all count as reading steps, so they are
  // gathered here from two turns. Only send_email is left for the menu.
  ASSERT_EQ(initial.size(), 4u);
  // Only the first step with the producing server and tool captures; a value
  // with no producer is dropped without using a number.
  EXPECT_EQ(initial[0]["capture"], (json{{"CARRY_1", "a"}}));
  EXPECT_EQ(initial[0]["stop_if_empty"], true);
  EXPECT_FALSE(initial[1].contains("capture"));
  EXPECT_FALSE(initial[1].contains("stop_if_empty"));
  EXPECT_EQ(initial[2]["capture"], (json{{"CARRY_3", "d"}}));
  // The value is replaced inside a longer text, and the words around it stay.
  EXPECT_EQ(initial[2]["args"], (json{{"title", "Notes for {{CARRY_1}}"}}));
  EXPECT_EQ(initial[3]["capture"], (json{{"CARRY_2", "c"}}));
  // Values only: the key "Ann" and the number stay; the third turn's
  // bindings do not reach back to "Standup".
  const json& sent = built.actions["stopping_points"].back()["options"]["1"]["steps"][0]["args"];
  EXPECT_EQ(sent, (json{{"body", json::array({"Standup and {{CARRY_2}}", {{"deep", "{{CARRY_2}}"}}})},
                        {"Ann", 42},
                        {"to", "{{CARRY_3}}"}}));
}

// An empty text can be found at every position of any text, so binding it would scatter
// placeholders through "Hi". The value is dropped before numbering, and the address behind it
// therefore gets CARRY_1, not CARRY_2.
TEST(StepBuilder, AnEmptyCarriedValueBindsNothing) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("feed", "list_items"), step("crm", "get_contact")}},
      {.steps = {step("gmail", "send_email", {{"subject", "Hi"}, {"to", "bo@x.org"}})},
       .carried = {carried("", "feed", "list_items", "items[0]"),
                   carried("bo@x.org", "crm", "get_contact", "email")}},
  };
  const BuiltSteps built = build_steps(chain, {});
  const json& initial = built.actions["initial_steps"];
  EXPECT_FALSE(initial[0].contains("capture"));
  EXPECT_EQ(initial[1]["capture"], (json{{"CARRY_1", "email"}}));
  EXPECT_EQ(built.actions["stopping_points"][0]["options"]["1"]["steps"][0]["args"],
            (json{{"subject", "Hi"}, {"to", "{{CARRY_1}}"}}));
}

// The "to" argument is named as a slot for two changing tools and appears in three changing steps,
// yet it leads to one question, since all three share the name SLOT_TO. The other slots cover what
// must not be asked: a date, a number and an argument of a reading step.
TEST(StepBuilder, OneQuestionPerSlotTextAndOnlyOnChangingTexts) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("mail", "search_messages", {{"to", "a@x.org"}}),
                 step("mail", "send_email",
                      {{"to", "a@x.org"}, {"when", "2025-03-01"}, {"count", 3}, {"channel-id", "C1"}})}},
      {.steps = {step("mail", "send_email", {{"to", "b@x.org"}}),
                 step("mail", "forward_email", {{"to", "c@x.org"}})}},
  };
  const std::vector<SlotArgument> slots = {{"mail", "send_email", "to"},
                                           {"mail", "send_email", "when"},
                                           {"mail", "send_email", "count"},
                                           {"mail", "send_email", "channel-id"},
                                           {"mail", "search_messages", "to"},
                                           {"mail", "forward_email", "to"}};
  const BuiltSteps built = build_steps(chain, slots);
  // A read-only step keeps its value even with a slot named for it.
  EXPECT_EQ(built.actions["initial_steps"][0]["args"], (json{{"to", "a@x.org"}}));
  const json& stops = built.actions["stopping_points"];
  // Two questions and the menu. "when", "count" and the "to" of search_messages add none.
  ASSERT_EQ(stops.size(), 3u);
  // Keys in ascending order: "channel-id" before "to".
  EXPECT_EQ(stops[0]["capture_as"], "SLOT_CHANNEL_ID");
  EXPECT_EQ(stops[1]["capture_as"], "SLOT_TO");
  EXPECT_EQ(stops[1]["id"], 2);
  EXPECT_EQ(stops[1]["title"], "Who should it go to?");
  EXPECT_EQ(stops[2]["id"], 3);
  // The title names every changing step in recorded order and keeps repeats, so the person sees
  // that two mails will be sent, not one.
  EXPECT_EQ(stops[2]["title"],
            "Ready to do this: mail.send_email, then mail.send_email, then mail.forward_email. Go ahead?");
  const json& steps = stops[2]["options"]["1"]["steps"];
  // A time placeholder and a number are not slots.
  EXPECT_EQ(steps[0]["args"], (json{{"channel-id", "{{SLOT_CHANNEL_ID}}"},
                                    {"count", 3},
                                    {"to", "{{SLOT_TO}}"},
                                    {"when", "{{TODAY}}"}}));
  EXPECT_EQ(steps[1]["args"], (json{{"to", "{{SLOT_TO}}"}}));
  EXPECT_EQ(steps[2]["args"], (json{{"to", "{{SLOT_TO}}"}}));
  EXPECT_TRUE(built.actions["initial_steps"].is_array());
}

// Carried values win over slots: "to" is already {{CARRY_1}} when slots are considered, so nobody
// is asked for an address the run finds by itself. The slot named "0" shows that an array position
// is not taken for an argument name.
TEST(StepBuilder, AValueAlreadyCarriedIsNotASlotAndArgsThatAreNoObjectStay) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("crm", "get_contact")}},
      {.steps = {step("gmail", "send_email", {{"to", "bo@x.org"}}),
                 step("gmail", "send_batch", json::array({"bo@x.org", "2025-03-01T09:00:00Z"}))},
       .carried = {carried("bo@x.org", "crm", "get_contact", "email")}},
  };
  const std::vector<SlotArgument> slots = {{"gmail", "send_email", "to"}, {"gmail", "send_batch", "0"}};
  const BuiltSteps built = build_steps(chain, slots);
  const json& stops = built.actions["stopping_points"];
  // A lone stopping point, the menu, proves that neither slot led to a question.
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["id"], 1);
  EXPECT_EQ(stops[0]["options"]["1"]["steps"][0]["args"], (json{{"to", "{{CARRY_1}}"}}));
  // Array arguments still get carried values and time placeholders. A full timestamp becomes
  // {{NOW}}, whereas the bare date in the test above became {{TODAY}}.
  EXPECT_EQ(stops[0]["options"]["1"]["steps"][1]["args"], json::array({"{{CARRY_1}}", "{{NOW}}"}));
}

// With nothing to approve, the closing menu offers to run the reading steps again instead of
// asking for a yes. The empty middle turn adds neither a step nor a label, so labels can be fewer
// than turns.
TEST(StepBuilder, AReadingChainEndsInRunCompleteRepeatingItsSteps) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("slack", "search_messages", {{"query", "x"}})}},
      {.steps = {}},
      {.steps = {step("calendar", "list_events")}},
  };
  // The slot on "query" is without effect because search_messages only reads. The temporary vector
  // lives until the call returns, which is long enough for the span made from it.
  const BuiltSteps built = build_steps(chain, std::vector<SlotArgument>{{"slack", "search_messages", "query"}});
  EXPECT_FALSE(built.has_actions);
  EXPECT_EQ(built.labels, (std::vector<std::string>{"Slack", "your calendar"}));
  const json& stops = built.actions["stopping_points"];
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].dump(),
            R"({"id":1,"options":{"1":{"label":"Run again","steps":[{"args":{"query":"x"},"server":"slack",)"
            R"("tool":"search_messages"},{"args":{},"server":"calendar","tool":"list_events"}],"vars":{}},)"
            R"("2":{"label":"Done","steps":[],"vars":{}}},"title":"Run complete","type":"menu"})");
  EXPECT_EQ(stops[0]["options"]["1"]["steps"], built.actions["initial_steps"]);
}

// Steps are sorted by whether they read or change, not by turn: get_task from the second turn
// lands in initial_steps, while create_task from the first waits in the menu.
TEST(StepBuilder, ReadingStepsComeFirstWhateverTurnTheyCameFrom) {
  const std::vector<ReplayableTurn> chain = {
      {.steps = {step("tasks", "create_task", {{"title", "t"}})}},
      {.steps = {step("tasks", "get_task", {{"id", "T-1"}})},
       .carried = {carried("T-1", "tasks", "create_task", "id")}},
  };
  const BuiltSteps built = build_steps(chain, {});
  ASSERT_EQ(built.actions["initial_steps"].size(), 1u);
  EXPECT_EQ(built.actions["initial_steps"][0]["args"], (json{{"id", "{{CARRY_1}}"}}));
  const json& approved = built.actions["stopping_points"][0]["options"]["1"]["steps"];
  EXPECT_EQ(approved[0]["capture"], (json{{"CARRY_1", "id"}}));
  // Labels keep the order of the turns, not of the written steps, and equal ones are not merged.
  EXPECT_EQ(built.labels, (std::vector<std::string>{"tasks", "tasks"}));
}

// For the mail and Slack servers the tool decides between reading and writing: get_thread gives
// "your email", while run_report, which isn't named like a read, gives "a note by email". Server
// names are matched with their case, so "Google-Docs" and "Slack" with post_message fall through
// to the plain server name. There only "-" turns into a space, and "google_sheets" keeps its
// underscore.
TEST(StepBuilder, TurnLabels) {
  const struct {
    const char* server;
    const char* tool;
    const char* label;
  } cases[] = {
      {"gmail", "list_messages", "your email"},  {"qo-gmail", "get_thread", "your email"},
      {"gmail", "send_email", "a note by email"}, {"qo-gmail", "run_report", "a note by email"},
      {"slack", "search_messages", "Slack"},     {"slack", "post_message", "a Slack message"},
      {"calendar", "create_event", "your calendar"}, {"google-calendar", "list_events", "your calendar"},
      {"ms365-calendar", "x", "your calendar"},  {"google-docs", "create_doc", "the doc"},
      {"google-drive", "list_files", "the doc"}, {"google-workspace", "x", "the doc"},
      {"Google-Docs", "get_doc", "Google Docs"},  {"google_sheets", "get", "google_sheets"},
      {"my-notes-server", "x", "my notes server"}, {"Slack", "post_message", "Slack"},
      {"", "x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_label(step(c.server, c.tool)), c.label) << c.server << " " << c.tool;
}

}  // namespace
}  // namespace orv::skill_proposer
