// `recipe show` text and the plan of a compiled recipe.
#include "graph_recipe/render.h"

#include <gtest/gtest.h>

#include "graph_recipe/compile.h"
#include "graph_recipe/recipe_text.h"
#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

using nlohmann::json;

// Each row gives a step and its recipe line. The first row has both prompt and server to show that
// the prompt takes precedence.
TEST(RenderStepLine, Forms) {
  struct Case {
    json step;
    const char* line;
  };
  // The arguments are given as b, a and expected as a, b, because a JSON object keeps its keys
  // sorted. The "café {x}" row checks that non-ASCII text is not escaped and that braces inside a
  // value are not taken for format fields. In the last row id, prompt and server are numbers,
  // which count as absent and leave "step: .".
  const Case cases[] = {
      {{{"id", "a"}, {"prompt", "sum it up"}, {"server", "s"}}, "a: sum it up"},
      {{{"id", "a"}, {"server", "s"}, {"tool", "t"}, {"args", {{"b", 1}, {"a", 2}}}}, "a: s.t {\"a\":2,\"b\":1}"},
      {{{"id", "a"}, {"server", "s"}, {"tool", "t"}, {"args", {{"q", "café {x}"}}}}, "a: s.t {\"q\":\"café {x}\"}"},
      {{{"id", "a"}, {"server", "s"}, {"tool", "t"}, {"args", json::object()}}, "a: s.t"},
      {{{"id", "a"}, {"server", "s"}, {"tool", "t"}, {"args", json::array({1})}}, "a: s.t"},
      {{{"id", "a"}, {"server", "s"}, {"tool", "t"}, {"args", "text"}}, "a: s.t"},
      {{{"server", "s"}, {"tool", "t"}}, "step: s.t"},
      {{{"id", 4}, {"prompt", 4}, {"server", 1}}, "step: ."},
  };
  // The step is printed with a mismatch, since the loop alone would not tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(render_step_line(c.step), c.line) << c.step.dump();
}

TEST(ActionsToRecipe, NoStepsToShow) {
  const char* const message = "actions has no initial_steps — nothing to show as a recipe";
  // The four inputs are an object with no keys, `initial_steps` that is no array, actions that are
  // no object, and a start menu whose option "1" has no steps array. The last must fall through to
  // `initial_steps`, which is missing there too.
  for (const json& actions : {json::object(), json{{"initial_steps", 3}}, json::array(),
                              json{{"stopping_points", {{{"title", "Ready to run?"}, {"options", {{"1", {}}}}}}}}}) {
    const auto shown = actions_to_recipe(actions);
    // An assertion rather than an expectation, because error() may be read only when the result
    // holds an error.
    ASSERT_FALSE(shown) << actions.dump();
    EXPECT_EQ(shown.error().message(), message);
  }
}

TEST(ActionsToRecipe, EveryBlockTheLanguageCanSay) {
  // Several entries are here to be dropped or merged. Step c has another group but counts towards
  // the fan, making the need 2 of 3. The rule 3 is no text and vanishes. "Who?" has no capture_as,
  // so it gives no question, and as a text input it gives no approval.
  const json actions = json::parse(R"({
    "initial_steps": [
      {"id": "a", "server": "web", "tool": "search", "args": {"q": "x"}, "parallel_group": "research"},
      {"id": "b", "prompt": "ask around", "parallel_group": "research"},
      {"id": "c", "server": "fs", "tool": "read", "parallel_group": "other"},
      {"id": "join_research", "kind": "join", "min_success": 2},
      {"id": "draft", "prompt": "write from {a, b}", "depends_on": ["join_research"]},
      {"id": "check", "kind": "verifier", "checks": [{"rule": "every claim names its source", "check": "has_source"},
                                                      {"rule": 3}, {"rule": "no invented numbers"}]},
      {"id": "loop", "kind": "cycle", "until": {"rule": "the brief holds", "check": "llm_judge"}, "max_laps": 5,
       "body": [{"id": "fix", "prompt": "tidy it"}]}
    ],
    "stopping_points": [
      {"id": 1, "title": "Ship it?", "type": "menu"},
      {"id": 2, "title": "Run complete", "type": "menu"},
      {"id": 3, "title": "", "type": "menu"},
      {"id": 4, "title": "Who?", "type": "text_input"}
    ]
  })");
  // The blocks follow the order of the language, not of the steps: "check:" comes after the loop
  // although the verifier stands before the cycle in the input. Five laps differ from the default
  // of three, so the bound is shown. The last line is the empty title, kept as an approval.
  EXPECT_EQ(actions_to_recipe(actions).value(),
            "together research:\n"
            "  a: web.search {\"q\":\"x\"}\n"
            "  b: ask around\n"
            "  c: fs.read\n"
            "then:\n"
            "  need: 2 of 3\n"
            "  draft: write from {a, b}\n"
            "repeat until: the brief holds\n"
            "  at most 5 laps\n"
            "  fix: tidy it\n"
            "check:\n"
            "  - every claim names its source\n"
            "  - no invented numbers\n"
            "ask me:\n"
            "  - Ship it?\n"
            "  - \n");
}

TEST(ActionsToRecipe, EdgesOfTheFanJoinAndLoop) {
  // No fan steps still gives a bare together header; a need equal to the fan
  // size and no then steps give no then block; three laps give no bound line.
  EXPECT_EQ(actions_to_recipe(json{{"initial_steps", json::array()}}).value(), "together:\n");
  // The join needs 1 and the fan has one step, so no need line appears. The group "together" adds
  // no name to the header, and the loop has neither until nor body.
  const json equal = json::parse(R"({"initial_steps": [
      {"id": "a", "server": "s", "tool": "t", "parallel_group": "together"},
      {"id": "join_together", "kind": "join", "min_success": 1},
      {"id": "loop", "kind": "cycle", "max_laps": 3}]})");
  // The missing until leaves an empty rule, so the expected line ends in a space after the colon.
  EXPECT_EQ(actions_to_recipe(equal).value(), "together:\n  a: s.t\nrepeat until: \n");
  // A need of three fan steps and min_success 2 shows even without then steps.
  const json partial = json::parse(R"({"initial_steps": [
      {"id": "a", "parallel_group": "g", "prompt": "x"}, {"id": "b", "parallel_group": "g", "prompt": "y"},
      {"id": "c", "parallel_group": "g", "prompt": "z"}, {"id": "j", "kind": "join", "min_success": 2}]})");
  // The "then:" header is there for the need line alone; no dependent step follows it.
  EXPECT_EQ(actions_to_recipe(partial).value(),
            "together g:\n  a: x\n  b: y\n  c: z\nthen:\n  need: 2 of 3\n");
  // A min_success that is no unsigned number counts as absent.
  const json bad_need = json::parse(R"({"initial_steps": [
      {"id": "a", "parallel_group": "g", "prompt": "x"}, {"id": "j", "kind": "join", "min_success": -1}]})");
  EXPECT_EQ(actions_to_recipe(bad_need).value(), "together g:\n  a: x\n");
}

TEST(ActionsToRecipe, StepsOfTheFirstReadyToRunPoint) {
  // Point 3 lacks capture_as and is left out of the questions. Point 5 is a second start menu
  // whose step "never" must not show, and option "2" of point 4 is not read at all. The join needs
  // 1 of one fan step, which leaves out the "then:" block.
  const json actions = json::parse(R"({
    "initial_steps": [],
    "schema_version": "1.1",
    "stopping_points": [
      {"id": 1, "title": "what should I plan?", "type": "text_input", "capture_as": "TASK", "options": {}},
      {"id": 2, "title": "who is it for?", "type": "text_input", "capture_as": "WHO", "options": {}},
      {"id": 3, "title": "no variable", "type": "text_input", "options": {}},
      {"id": 4, "title": "Ready to run?", "type": "menu", "options": {
        "1": {"label": "Go", "vars": {}, "steps": [
          {"id": "a", "server": "web", "tool": "search", "parallel_group": "together"},
          {"id": "join_together", "kind": "join", "min_success": 1}]},
        "2": {"label": "Cancel", "vars": {}, "steps": []}}},
      {"id": 5, "title": "Ready to run?", "type": "menu", "options": {
        "1": {"steps": [{"id": "never", "prompt": "shown"}]}}}
    ]
  })");
  EXPECT_EQ(actions_to_recipe(actions).value(),
            "ask first:\n"
            "  TASK: what should I plan?\n"
            "  WHO: who is it for?\n"
            "together:\n"
            "  a: web.search\n");
  // Without a steps array under option "1", `initial_steps` is shown.
  json no_steps = actions;
  // Index 3 is the first start menu, the point with id 4. With its steps gone the search must stop
  // there and not move on to point 5, which still has a steps array under option "1".
  no_steps["stopping_points"][3]["options"]["1"].erase("steps");
  no_steps["initial_steps"] = json::array({json{{"id", "i"}, {"prompt", "p"}}});
  // Step i has no group, so it goes under "then:" and the fan header stands alone. The questions
  // are unchanged because they are read from the stopping points whichever steps are chosen.
  EXPECT_EQ(actions_to_recipe(no_steps).value(),
            "ask first:\n  TASK: what should I plan?\n  WHO: who is it for?\ntogether:\nthen:\n  i: p\n");
}

// A round trip: the text is parsed, compiled and rendered, and must come back byte for byte. This
// needs a text already in the renderer's own form, with compact arguments, no group name for the
// default fan and no need line.
TEST(ActionsToRecipe, TheCompiledAskFirstRecipe) {
  const std::string text =
      "ask first:\n"
      "  TASK: what should I plan?\n"
      "  WHO: who is it for?\n"
      "together:\n"
      "  a: web.search {\"q\":\"{{TASK}}\"}\n"
      "  b: think about {{WHO}}\n"
      "then:\n"
      "  draft: write it up from {a, b}\n";
  const CompiledRecipe compiled = compile_recipe(parse_recipe_text(text).value()).value();
  // The compiled join may not ask for a number other than 2, the size of the fan, or a need line
  // would appear under "then:".
  EXPECT_EQ(actions_to_recipe(compiled.actions).value(), text);
}

TEST(DescribeStep, Forms) {
  EXPECT_EQ(describe_step(json{{"id", "a"}, {"prompt", "sum it"}}), "a  sum it");
  EXPECT_EQ(describe_step(json{{"id", "a"}, {"server", "s"}, {"tool", "t"}, {"side_effecting", false}}), "a  s·t");
  EXPECT_EQ(describe_step(json{{"id", "a"}, {"server", "s"}, {"tool", "send"}, {"side_effecting", true}}),
            "a  s·send  ⚠");
  // The missing id becomes "step" and the missing server leaves nothing before the dot. "true" is
  // a text, not a boolean, so there is no warning sign.
  EXPECT_EQ(describe_step(json{{"tool", "send"}, {"side_effecting", "true"}}), "step  ·send");
}

TEST(DescribeActions, EverySection) {
  // The lap line may follow the loop's body. The bound of 1 matters below, where the plan must say
  // "lap" and not "laps".
  const Recipe recipe = parse_recipe_text(
                            "together research:\n"
                            "  a: web.search {\"q\":\"x\"}\n"
                            "then:\n"
                            "  draft: write from {a}\n"
                            "  post: slack.post_message\n"
                            "repeat until: the brief holds\n"
                            "  fix: tidy it\n"
                            "  at most 1 lap\n"
                            "check:\n"
                            "  - every claim names its source\n"
                            "ask me:\n"
                            "  - ship it?\n")
                            .value();
  // Written by hand instead of compiled, so the expected plan does not depend on the compiler;
  // names and rules have to be kept in step with the recipe above. The cycle has no max_laps or
  // body, which shows that both are taken from the recipe, while "llm_judge" can come only from
  // here.
  const json actions = json::parse(R"({
    "initial_steps": [
      {"id": "a", "server": "web", "tool": "search", "parallel_group": "research", "side_effecting": false},
      {"id": "join_research", "kind": "join", "min_success": 1},
      {"id": "draft", "prompt": "write from {a}", "depends_on": ["join_research"]},
      {"id": "post", "server": "slack", "tool": "post_message", "side_effecting": true, "depends_on": ["join_research"]},
      {"id": "check", "kind": "verifier", "depends_on": ["join_research"],
       "checks": [{"rule": "every claim names its source", "check": "has_source"}, {"rule": 5}]},
      {"id": "cycle", "kind": "cycle", "depends_on": ["join_research"], "until": {"rule": "the brief holds", "check": "llm_judge"}}
    ],
    "stopping_points": []
  })");
  // The check row whose rule is 5 gives a bullet with empty texts. "ship it?" appears although the
  // stopping points are empty, because approvals are read from the recipe. The notes keep their
  // order and the warning follows them, with the singular "changes" for its one label.
  EXPECT_EQ(describe_actions(recipe, {"first note", "second note"}, actions),
            "together (research) — these don't need each other, so they run at once\n"
            "  • a  web·search\n"
            "join — needs 1 of 1\n"
            "then — needs the results above\n"
            "  • draft  write from {a}\n"
            "  • post  slack·post_message  ⚠\n"
            "repeat — until the brief holds  [llm_judge], at most 1 lap\n"
            "  ↻ fix\n"
            "check — fresh eyes; nothing weak gets past this\n"
            "  • every claim names its source  [has_source]\n"
            "  •   []\n"
            "ask me — nothing ships without you\n"
            "  • ship it?\n"
            "\nⓘ first note\n"
            "\nⓘ second note\n"
            "\n⚠ slack·post_message changes something outside orv, so this will stop and ask before running it. "
            "Say \"without asking\" in the recipe to opt out.\n");
}

TEST(DescribeActions, QuestionsFirstAndStepsFromTheStartMenu) {
  // The recipe has no lap line, so the plan below shows the parsed default of 3.
  const Recipe recipe =
      parse_recipe_text("ask first:\n  TASK: what should I plan?\ntogether:\n  a: mail.send\n  b: fs.write\n"
                        "repeat until: done\n  fix: again\n")
          .value();
  // `initial_steps` is empty, so the plan takes its steps from the options of the start menu.
  // Option "2" is written first on purpose: keys are read in sorted order, so "1" is used and
  // "never" must not show. The join has no min_success and falls back to the fan size, 2 of 2.
  const json actions = json::parse(R"({
    "initial_steps": [],
    "stopping_points": [
      {"id": 1, "title": "what should I plan?", "type": "text_input", "capture_as": "TASK", "options": {}},
      {"id": 2, "title": "Ready to run?", "type": "menu", "options": {
        "2": {"steps": [{"id": "never", "prompt": "x", "parallel_group": "together"}]},
        "1": {"steps": [
          {"id": "a", "server": "mail", "tool": "send", "parallel_group": "together", "side_effecting": true},
          {"id": "b", "server": "fs", "tool": "write", "parallel_group": "together", "side_effecting": true},
          {"id": "join_together", "kind": "join"}]}}}
    ]
  })");
  // The actions hold no cycle step, so the loop line has empty brackets while its rule and body
  // still come from the recipe. Two labels are joined by a comma and take the plural "change".
  EXPECT_EQ(describe_actions(recipe, {}, actions),
            "ask first — nothing runs until you answer\n"
            "  • what should I plan?  → {{TASK}}\n"
            "together (together) — these don't need each other, so they run at once\n"
            "  • a  mail·send  ⚠\n"
            "  • b  fs·write  ⚠\n"
            "join — needs 2 of 2\n"
            "repeat — until done  [], at most 3 laps\n"
            "  ↻ fix\n"
            "\n⚠ mail·send, fs·write change something outside orv, so this will stop and ask before running it. "
            "Say \"without asking\" in the recipe to opt out.\n");
}

TEST(DescribeActions, EmptyActionsStillHaveTheTogetherLine) {
  // The recipe has a step, yet the plan does not list it: steps are read from the actions, which
  // are empty here. The fan header is the one block written without any condition.
  const Recipe recipe = parse_recipe_text("then:\n  a: s.t\n").value();
  EXPECT_EQ(describe_actions(recipe, {}, json::object()),
            "together (together) — these don't need each other, so they run at once\n");
}

TEST(DescribeActions, TheCompiledPlanOfAGatedFan) {
  // Nothing in this recipe marks the mail step as changing something; the mark comes from
  // compiling. Pairing it with a search in one fan is what brings the note about "look".
  const Recipe recipe =
      parse_recipe_text("together:\n  look: web.search {\"q\":\"x\"}\n  mail: gmail.send_email {\"to\":\"a@b.c\"}\n")
          .value();
  const CompiledRecipe compiled = compile_recipe(recipe).value();
  const std::string plan = describe_actions(recipe, compiled.notes, compiled.actions);
  // Testing the end of the plan rather than all of it leaves room for the compiler's other
  // wording, and proves that the warning comes after the notes.
  EXPECT_TRUE(plan.ends_with("\n⚠ gmail·send_email changes something outside orv, so this will stop and ask before "
                             "running it. Say \"without asking\" in the recipe to opt out.\n"))
      << plan;
  // Just the start of the note is matched, with its blank line and sign, so the rest of the
  // sentence may change without breaking this test.
  EXPECT_NE(plan.find("\nⓘ look runs together with a step that changes something outside orv"), std::string::npos)
      << plan;
}

TEST(UnverifiedToolsLine, NamesJoined) {
  EXPECT_EQ(unverified_tools_line({}), "");
  // The names are joined in the order given. The leading newline sets the line apart from the plan
  // it is appended to.
  EXPECT_EQ(unverified_tools_line({"a·b", "c·d"}), "\n  not checked — no schema in the local tool catalog: a·b, c·d\n");
}

}  // namespace
}  // namespace orv::graph_recipe
