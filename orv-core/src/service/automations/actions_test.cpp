// The actions stage and the run's messages against the chat gateway
// stand-in, with a stand-in program in place of the executable for tool
// actions (it logs each call and acts by the tool name).
#include "automations/actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/chat_gateway_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::automations {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ChatAnswer;

constexpr const char* kProgram = R"(#!/bin/sh
printf '%s %s %s\n' "$2" "$3" "$4" >> "$PWD/calls.log"
case "$3" in
  object) printf '{"id":"t-1","tags":["a"]}\n' ;;
  text) printf 'plain words' ;;
  fail) echo 'Error: unknown tool' >&2; exit 1 ;;
  *) printf '%s' "$4" ;;
esac
)";

class Actions : public ::testing::Test {
 protected:
  // Values a developer may have in the shell are cleared here, so that a real gateway secret,
  // timeout or DEBUG setting cannot change a result. A test that needs one sets it again before
  // its call.
  void SetUp() override {
    program_ = dir_.write("bin/orv-core", kProgram);
    // The file is started as a program, which the system refuses without the execute permission.
    fs::permissions(program_, fs::perms::owner_all);
    root_ = dir_.path() / "project";
    fs::create_directories(root_);
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    env_.set("ORV_GATEWAY_CLI_TURN_TIMEOUT_MS", nullptr);
    env_.set("ORV_SKILL_FIRE_TIMEOUT_SECS", nullptr);
    env_.set("DEBUG", nullptr);
  }
  // The id 42 and the name are fixed because the expected conversation ids and message texts spell
  // them out. Malformed JSON in `actions` throws here and so fails the test before the stage runs.
  ActionsOutcome run(const std::string& actions, const std::vector<AutomationEvent>& fired,
                     const std::vector<AutomationEvent>& deferred = {}) {
    return run_actions(program_, root_, 42, "Inbox watch", json::parse(actions), fired, deferred);
  }
  // The tool calls the stand-in program received: "server tool args" each.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // No tool call means no log file. The stream then fails to open and the loop ends at once, so
    // the result is empty rather than an error. The log grows across several runs within one test.
    std::ifstream in(root_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<json> skill_fires() {
    std::vector<json> out;
    for (const auto& r : gateway_.requests("/chat/skill-fire")) out.push_back(json::parse(r.body));
    return out;
  }

  // Members are destroyed in reverse order: the gateway goes first, then the environment guard,
  // and the folder with the script last.
  testing::TempDir dir_;
  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  fs::path program_;
  fs::path root_;
};

// The id and the event are independent: nothing checks that they agree, and the templates in these
// tests read the event.
AutomationEvent ev(const std::string& id, const std::string& event_json) {
  return {id, json::parse(event_json)};
}

TEST_F(Actions, SkillFireCarriesTheRenderedPromptAndTheSecret) {
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  // This test needs a gateway built with a secret, so it makes its own. The address can be set
  // only once that gateway exists, and it replaces the one from set-up.
  testing::ChatGatewayStandin gateway(std::string("s3cret"));
  env_.set("ORV_GATEWAY_URL", gateway.base_url().c_str());
  gateway.script("/chat/skill-fire", {ChatAnswer::json(R"({"response":"done!"})")});
  // The raw string needs the delimiter x because the prompt itself holds a parenthesis followed by
  // a quote, which would end a plain one. The blanks around "triage" must be gone in the request,
  // and the number 7 is rendered as plain text.
  const auto out = run(
      R"x([{"kind":"skill","skill":"  triage ","prompt_template":"Look at {{trigger.title}} ({{trigger.id}})"}])x",
      {ev("7", R"({"id":7,"title":"Bug"})")});
  const auto requests = gateway.requests("/chat/skill-fire");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].secret.value_or(""), "s3cret");
  EXPECT_EQ(json::parse(requests[0].body),
            json({{"skill", "triage"},
                  {"conversationId", "workbench:automation:42"},
                  {"context", "Look at Bug (7)"}}));
  EXPECT_FALSE(out.any_failed);
  EXPECT_TRUE(out.any_skill_ok);
  // The 5 is the length of "done!", the text under "response", and not that of the whole answer
  // body.
  EXPECT_EQ(out.records, json::parse(R"([{"event":{"id":7,"title":"Bug"},"steps":[)"
                                     R"({"kind":"skill","ok":true,"result_chars":5,"skill":"triage","step":1}]}])"));
}

TEST_F(Actions, SkillFireWithoutPromptSendsTheEventAndCutsTheContext) {
  const std::string long_title(9000, 'x');
  // An empty template counts as none, so both actions send the default context. Two events with
  // two actions each give four requests, grouped by event: 0 and 1 belong to the first event, 2
  // and 3 to the second.
  run(R"([{"kind":"skill","skill":"s"},{"kind":"skill","skill":"s","prompt_template":""}])",
      {ev("1", R"({"b":1,"a":"q"})"), ev("2", "\"" + long_title + "\"")});
  const auto fires = skill_fires();
  ASSERT_EQ(fires.size(), 4u);
  // The keys come out as a, b although the event was written b, a, because the JSON type keeps
  // object keys sorted.
  EXPECT_EQ(fires[0]["context"], "New event from automation \"Inbox watch\":\n{\"a\":\"q\",\"b\":1}");
  EXPECT_EQ(fires[1]["context"], fires[0]["context"]);
  const std::string cut = fires[2]["context"].get<std::string>();
  // The limit covers the whole context and not just the event: 41 characters of introduction leave
  // room for 7959 of the 9000 letters. A string event goes in without its quotes, as the next
  // check shows.
  EXPECT_EQ(cut.size(), 8000u);
  EXPECT_TRUE(cut.starts_with("New event from automation \"Inbox watch\":\nxxx"));
}

// The status decides success, and 201 counts as well as 200. The result is "response" when that is
// a string and otherwise the whole body, so {"response":7} counts 14 characters. Errors work
// alike: a string "error" is quoted, anything else gives the body, cut to 300 characters.
TEST_F(Actions, SkillFireAnswers) {
  struct Case {
    ChatAnswer answer;
    bool ok;
    std::string detail;  // the error, or the result length
  };
  const std::string long_body(400, 'e');
  const std::vector<Case> cases = {
      {ChatAnswer::json("plain text"), true, "10"},
      {ChatAnswer::json(R"({"answer":"x"})"), true, "14"},
      {ChatAnswer::json(R"({"response":7})"), true, "14"},
      {ChatAnswer::json(R"({"response":"ok"})", 201), true, "2"},
      {ChatAnswer::json(R"({"error":"busy"})", 500), false, "skill-fire s \u2192 500: busy"},
      {ChatAnswer::json(R"({"error":7})", 503), false, "skill-fire s \u2192 503: {\"error\":7}"},
      {ChatAnswer::json(long_body, 502), false, "skill-fire s \u2192 502: " + long_body.substr(0, 300)},
      {ChatAnswer::json(R"({"error":"gone"})", 404), false, "skill-fire s \u2192 404: gone"},
  };
  for (const auto& c : cases) {
    // One answer is queued for the one request of this pass, so no case can use up the answer of
    // the next.
    gateway_.script("/chat/skill-fire", {c.answer});
    const auto out = run(R"([{"kind":"skill","skill":"s"}])", {ev("1", "{}")});
    const json& step = out.records[0]["steps"][0];
    EXPECT_EQ(out.any_skill_ok, c.ok) << c.detail;
    EXPECT_EQ(out.any_failed, !c.ok) << c.detail;
    if (c.ok) {
      EXPECT_EQ(std::to_string(step["result_chars"].get<int>()), c.detail);
    } else {
      EXPECT_EQ(step, json({{"step", 1}, {"kind", "skill"}, {"skill", "s"}, {"ok", false},
                            {"error", c.detail}}));
    }
  }
}

TEST_F(Actions, SkillFireThatCannotBeSent) {
  // Nothing is expected to listen on port 1, so the connection fails before there is a status.
  env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:1");
  const auto out = run(R"([{"kind":"skill","skill":"s"},{"integration":"x","tool":"echo"}])",
                       {ev("1", "{}")});
  const json& steps = out.records[0]["steps"];
  // The failed skill ends the event's list: the tool action after it leaves no step, and the empty
  // call log confirms that it did not start.
  ASSERT_EQ(steps.size(), 1u);
  // Just the beginning is compared, since the rest is the transport's own wording. Unlike a
  // refused request, the text has no arrow and status.
  EXPECT_TRUE(steps[0]["error"].get<std::string>().starts_with("skill-fire s: ")) << steps[0];
  EXPECT_TRUE(calls().empty());
}

// A failure ends the list of its own event and not the run: event b still starts from the first
// action. An action without "args" passes {} to the program.
TEST_F(Actions, AFailingSecondActionStopsThatEventsThird) {
  const auto out = run(R"([{"integration":"srv","tool":"echo","args":{"id":"{{trigger.id}}"}},)"
                       R"({"integration":"srv","tool":"fail"},)"
                       R"({"integration":"srv","tool":"echo","args":{"third":true}}])",
                       {ev("a", R"({"id":"a"})"), ev("b", R"({"id":"b"})")});
  EXPECT_EQ(calls(), (std::vector<std::string>{R"(srv echo {"id":"a"})", "srv fail {}",
                                                R"(srv echo {"id":"b"})", "srv fail {}"}));
  EXPECT_TRUE(out.any_failed);
  EXPECT_FALSE(out.any_skill_ok);
  ASSERT_EQ(out.records.size(), 2u);
  for (const auto& record : out.records) {
    // The echo tool returns its arguments, which here render to the same text as the event. The
    // expected length can therefore be taken from the event: {"id":"a"} has 10 characters.
    EXPECT_EQ(record["steps"],
              json::parse(R"([{"integration":"srv","ok":true,"result_chars":)" +
                          std::to_string(record["event"].dump().size()) +
                          R"(,"step":1,"tool":"echo"},)"
                          R"({"error":"exit 1: Error: unknown tool","integration":"srv","ok":false,"step":2,"tool":"fail"}])"));
  }
}

// A rejected action differs from a failed one: its step has no "ok" member and the list goes on,
// though the outcome still counts as failed. Rejected actions keep their number, so the last one
// is step 8. The kind is matched with its case, so "Skill" is handled as a tool action, as is the
// bare 7.
TEST_F(Actions, RejectedActionsAreRecordedAndTheNextStillRuns) {
  const auto out = run(R"([{"kind":"skill","skill":"   "},{"kind":"skill"},{"integration":"srv"},)"
                       R"({"tool":"echo"},{"integration":"","tool":"echo"},7,{"kind":"Skill","skill":"s"},)"
                       R"({"integration":"srv","tool":"echo"}])",
                       {ev("1", "{}")});
  EXPECT_TRUE(out.any_failed);
  EXPECT_TRUE(gateway_.requests("/chat/skill-fire").empty());
  EXPECT_EQ(out.records[0]["steps"],
            json::parse(R"([{"error":"action missing skill","kind":"skill","step":1},)"
                        R"({"error":"action missing skill","kind":"skill","step":2},)"
                        R"({"error":"action missing integration/tool","step":3},)"
                        R"({"error":"action missing integration/tool","step":4},)"
                        R"({"error":"action missing integration/tool","step":5},)"
                        R"({"error":"action missing integration/tool","step":6},)"
                        R"({"error":"action missing integration/tool","step":7},)"
                        R"({"integration":"srv","ok":true,"result_chars":2,"step":8,"tool":"echo"}])"));
}

// Each result is stored under its step number, whether it came from a tool or a skill. Output that
// parses as an object can be read by member or passed on whole as JSON, so "parent" receives an
// object and not its text. A reference to a step that has not run gives an empty string.
TEST_F(Actions, LaterActionsSeeEarlierResults) {
  gateway_.script("/chat/skill-fire", {ChatAnswer::json(R"({"response":"summary"})")});
  run(R"([{"integration":"srv","tool":"object"},)"
      R"({"integration":"srv","tool":"text"},)"
      R"({"kind":"skill","skill":"s","prompt_template":"{{action1.id}}/{{action2}}"},)"
      R"({"integration":"srv","tool":"echo","args":{"parent":"{{action1}}","words":"{{action2}}",)"
      R"("said":"{{action3}}","event":"{{trigger}}","none":"{{action5}}"}}])",
      {ev("1", R"({"k":[1]})")});
  ASSERT_EQ(skill_fires().size(), 1u);
  EXPECT_EQ(skill_fires()[0]["context"], "t-1/plain words");
  const auto log = calls();
  // The skill goes to the gateway and not through the program, so four actions leave three log
  // lines and the last one has index 2.
  ASSERT_EQ(log.size(), 3u);
  const std::string prefix = "srv echo ";
  ASSERT_TRUE(log[2].starts_with(prefix));
  EXPECT_EQ(json::parse(log[2].substr(prefix.size())),
            json::parse(R"({"event":{"k":[1]},"none":"","parent":{"id":"t-1","tags":["a"]},)"
                        R"("said":"summary","words":"plain words"})"));
}

// The first action refers to the second, which has not run yet for this event. If results were
// carried over, the call for event 2 (index 2) would show the object from event 1 instead of an
// empty "prev". The number in "id" arrives as the text "1".
TEST_F(Actions, ContextStartsAfreshForEveryEvent) {
  run(R"([{"integration":"srv","tool":"echo","args":{"prev":"{{action2}}","id":"{{trigger.id}}"}},)"
      R"({"integration":"srv","tool":"object"}])",
      {ev("1", R"({"id":1})"), ev("2", R"({"id":2})")});
  const auto log = calls();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], R"(srv echo {"id":"1","prev":""})");
  EXPECT_EQ(log[2], R"(srv echo {"id":"2","prev":""})");
}

TEST_F(Actions, DeferredEventsAreListedAfterTheFiredOnes) {
  // Deferred events have an empty "steps" list and do not count as failures. Their "deferred" mark
  // is what tells them from a fired event without actions.
  const auto out = run("[]", {ev("1", R"({"id":1})")}, {ev("2", R"({"id":2})"), ev("3", "\"s\"")});
  EXPECT_FALSE(out.any_failed);
  EXPECT_EQ(out.records.dump(),
            R"([{"event":{"id":1},"steps":[]},{"deferred":true,"event":{"id":2},"steps":[]},)"
            R"({"deferred":true,"event":"s","steps":[]}])");
  EXPECT_EQ(run(R"({"not":"a list"})", {}).records.dump(), "[]");
}

TEST_F(Actions, NotifyOnAnEmptyPollAndWithATemplate) {
  // The secret is set on purpose, and the webhook even points at the gateway: its absence from the
  // requests shows that it is withheld from a notify address.
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  const std::string url = gateway_.base_url() + "/chat/notify";
  send_notify(json{{"url", url}}, "Inbox watch", {});
  // The template is rendered once, from the first of the two events, while "events_matched" still
  // counts both.
  send_notify(json{{"url", url}, {"template", "first: {{trigger.title}}"}}, "Inbox watch",
              {ev("1", R"({"title":"A"})"), ev("2", R"({"title":"B"})")});
  // With no event to read from, the placeholder becomes empty and the message is still sent as
  // "!".
  send_notify(json{{"url", url}, {"template", "{{trigger.title}}!"}}, "Inbox watch", {});
  send_notify(json{{"url", ""}}, "Inbox watch", {});
  send_notify(json{{"template", "x"}}, "Inbox watch", {});
  send_notify(json(nullptr), "Inbox watch", {});
  // The calls above without a usable address send nothing. This one tries and cannot connect, and
  // must return without throwing.
  send_notify(json{{"url", "http://127.0.0.1:1/x"}}, "Inbox watch", {});

  const auto requests = gateway_.requests("/chat/notify");
  ASSERT_EQ(requests.size(), 3u);
  // The fraction may be missing or have 3, 6 or 9 digits, so the check does not depend on the
  // resolution of the clock.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  std::vector<json> bodies;
  for (const auto& r : requests) {
    EXPECT_FALSE(r.secret.has_value());
    json body = json::parse(r.body);
    EXPECT_TRUE(std::regex_match(body["timestamp"].get<std::string>(), stamp)) << body;
    // The time changes with each run, so it is checked by its form and removed before the exact
    // comparison.
    body.erase("timestamp");
    bodies.push_back(body);
  }
  EXPECT_EQ(bodies[0], json({{"automation", "Inbox watch"}, {"events_matched", 0},
                             {"text", ":bell: *Inbox watch* \u2014 0 new event(s)"}}));
  EXPECT_EQ(bodies[1]["text"], "first: A");
  EXPECT_EQ(bodies[1]["events_matched"], 2);
  EXPECT_EQ(bodies[2]["text"], "!");
}

TEST_F(Actions, ChatSummaryListsFiveEventsAndCountsTheRest) {
  std::vector<AutomationEvent> fired;
  for (int i = 1; i <= 7; ++i) fired.push_back(ev(std::to_string(i), R"({"id":)" + std::to_string(i) + "}"));
  // This makes the first event longer than 800 characters, the most the summary shows of one
  // event. The others are far below the limit and appear whole.
  fired[0].event["long"] = std::string(1000, 'z');
  post_run_to_chat(root_, 42, "Inbox watch", fired);
  const auto requests = gateway_.requests("/chat/automation-emit");
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["conversationId"], "workbench:automation:42");
  EXPECT_EQ(body["system_only"], false);
  const std::string first = fired[0].event.dump().substr(0, 800);
  EXPECT_EQ(body["message"],
            "Automation \"Inbox watch\" fired: 7 new event(s). Summarize briefly for me \u2014 "
            "highlight what's actionable.\n"
            "\nEvent 1:\n" + first + "\n"
            "\nEvent 2:\n{\"id\":2}\n\nEvent 3:\n{\"id\":3}\n\nEvent 4:\n{\"id\":4}\n"
            "\nEvent 5:\n{\"id\":5}\n"
            "\n(+2 more not shown)\n");
  EXPECT_EQ(run_summary_message("n", {ev("1", "1")}),
            "Automation \"n\" fired: 1 new event(s). Summarize briefly for me \u2014 highlight "
            "what's actionable.\n\nEvent 1:\n1\n");
  // Exactly five events fill the list, so the closing line must be absent. With seven it reads +2,
  // from 7 - 5.
  EXPECT_EQ(run_summary_message("n", std::vector<AutomationEvent>(5, ev("1", "1"))).find("more not shown"),
            std::string::npos);
}

TEST_F(Actions, ChatSummaryOutcomeLines) {
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  gateway_.script("/chat/automation-emit", {ChatAnswer::json("{}", 502), ChatAnswer::json("{}")});
  const std::vector<AutomationEvent> fired = {ev("1", "{}")};

  ::testing::internal::CaptureStderr();
  post_run_to_chat(root_, 42, "Inbox watch", fired);
  // Reading the captured text also ends the capture, so each post needs a new one. Because the
  // text is compared whole, an extra line would fail the test too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[automations] post_to_chat for Inbox watch returned 502 Bad Gateway\n");
  EXPECT_EQ(gateway_.requests("/chat/automation-emit").at(0).secret.value_or(""), "s3cret");

  ::testing::internal::CaptureStderr();
  post_run_to_chat(root_, 42, "Inbox watch", fired);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // An empty value is enough: the success line depends on DEBUG being set and not on what it
  // holds. The post before this one succeeded silently because set-up had cleared it.
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  post_run_to_chat(root_, 42, "Inbox watch", fired);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[automations] post_to_chat ok for Inbox watch events=1\n");

  env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:1");
  ::testing::internal::CaptureStderr();
  post_run_to_chat(root_, 42, "Inbox watch", fired);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "[automations] post_to_chat for Inbox watch failed: "));
}

}  // namespace
}  // namespace orv::automations
