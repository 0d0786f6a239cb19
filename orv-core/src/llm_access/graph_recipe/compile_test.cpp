// The recipe compiler: the step graph, the stopping points and the actions
// object, checked whole against recipes written as a person would.
#include "graph_recipe/compile.h"

#include <gtest/gtest.h>

#include "graph_recipe/recipe_text.h"

namespace orv::graph_recipe {
namespace {

using nlohmann::json;

// Parses and compiles a recipe that is expected to work. A failure at either stage is recorded
// without stopping the test, and the caller then gets an empty CompiledRecipe, so a check that
// indexes into the result should be guarded by an ASSERT on its size.
CompiledRecipe compile_text(std::string_view text) {
  Result<Recipe> recipe = parse_recipe_text(text);
  // The streamed text is evaluated only when the expectation fails, so error() is read only when
  // there is an error.
  EXPECT_TRUE(recipe) << recipe.error().message();
  if (!recipe) return {};
  Result<CompiledRecipe> compiled = compile_recipe(*recipe);
  EXPECT_TRUE(compiled) << compiled.error().message();
  return compiled ? *compiled : CompiledRecipe{};
}

// Returns the compiler's message for a recipe that must parse but must not compile. The parse is
// expected to succeed, so a text the parser rejects shows up as a failure here and is not mistaken
// for a compile error.
std::string compile_error(std::string_view text) {
  Result<Recipe> recipe = parse_recipe_text(text);
  EXPECT_TRUE(recipe) << recipe.error().message();
  if (!recipe) return {};
  Result<CompiledRecipe> compiled = compile_recipe(*recipe);
  // Reached for output only if the compile succeeds after all, which is when the actions exist to
  // be printed. The empty string returned next then fails the caller's comparison too.
  EXPECT_FALSE(compiled) << compiled->actions.dump();
  return compiled ? std::string() : compiled.error().message();
}

// The five step objects of the read-only example, and the menu options.
const char* const kA =
    R"({"id":"a","on_fail":"skip","parallel_group":"together","prompt":"summarise the inbox"})";
// The keys in these literals must stay in ascending byte order, because they are compared with the
// text of dump() and not as parsed JSON.
const char* const kB =
    R"({"args":{"q":"invoice"},"id":"b","on_fail":"skip","parallel_group":"together","server":"mail","side_effecting":false,"tool":"search"})";
// With no `need:` line min_success equals the number of branches, here 2 for a and b.
const char* const kJoin =
    R"({"id":"join_together","in":["a","b"],"kind":"join","min_success":2,"mode":"all_settled","on_partial":"continue_with_warning"})";
// c reads {a}, yet it depends on the join and not on a itself: a step after the fan waits for the
// whole fan.
const char* const kC =
    R"({"depends_on":["join_together"],"id":"c","prompt":"draft a reply from {a}"})";
// "in" lists the branches first and then the later step c. The rule that asks for a source is
// given the check "has_source".
const char* const kCheck =
    R"({"checks":[{"check":"has_source","rule":"every claim names its source"}],"depends_on":["join_together"],"fresh_context":true,"id":"check","in":["a","b","c"],"kind":"verifier","on_fail":"block"})";

// Builds the "options" object of a two-way menu as text. yes_steps is pasted in as a ready JSON
// array, and the labels are pasted without escaping, so they must not hold quotes or backslashes.
// Option 2 has no steps, so declining runs nothing.
std::string menu_options(std::string_view yes, std::string_view yes_steps, std::string_view no) {
  return std::string(R"({"1":{"label":")") + std::string(yes) + R"(","steps":)" +
         std::string(yes_steps) + R"(,"vars":{}},"2":{"label":")" + std::string(no) +
         R"(","steps":[],"vars":{}}})";
}

// Nothing here has a side effect, so all five steps start at once, no approval gate appears, and
// the only stopping point is the menu at the end.
TEST(CompileRecipe, ReadOnlyRecipeRunsEverythingThenOffersTheClosingMenu) {
  const CompiledRecipe out = compile_text(
      "together:\n"
      "  a: summarise the inbox\n"
      "  b: mail.search {\"q\":\"invoice\"}\n"
      "then:\n"
      "  c: draft a reply from {a}\n"
      "check:\n"
      "  - every claim names its source\n");
  // Used twice below: as the initial steps and again behind "Run again", which repeats the
  // complete run.
  const std::string all =
      std::string("[") + kA + "," + kB + "," + kJoin + "," + kC + "," + kCheck + "]";
  const std::string expected = R"({"initial_steps":)" + all +
                               R"(,"schema_version":"1.1","stopping_points":[{"id":1,"options":)" +
                               menu_options("Run again", all, "Done") +
                               R"(,"title":"Run complete","type":"menu"}]})";
  EXPECT_EQ(out.actions.dump(), expected);
  EXPECT_TRUE(out.notes.empty());
}

// A fan that mixes a read-only search with a sending step, followed by a step that reads the
// search. Other tests extend it by appending text or by splitting it after its first 10
// characters, which are "together:" and the line break, so a change to that first line must be
// carried over to them.
constexpr std::string_view kSendingFan =
    "together:\n"
    "  look: mail.search {\"q\":\"invoice\"}\n"
    "  send: mail.send_email {\"to\":\"a@b.example\"}\n"
    "then:\n"
    "  report: tell me how {look} went\n";

// Follows each way a step can be gated: send by its own tool, look because it shares the group
// "together" with send, and the join because its id is "join_" plus that group. report matches
// none of these and stays in the initial steps.
TEST(CompileRecipe, SideEffectingBranchGatesItsWholeFanAndTheJoin) {
  const CompiledRecipe out = compile_text(kSendingFan);
  const std::string look =
      R"({"args":{"q":"invoice"},"id":"look","on_fail":"skip","parallel_group":"together","server":"mail","side_effecting":false,"tool":"search"})";
  const std::string send =
      R"({"args":{"to":"a@b.example"},"id":"send","on_fail":"skip","parallel_group":"together","server":"mail","side_effecting":true,"tool":"send_email"})";
  const std::string join =
      R"({"id":"join_together","in":["look","send"],"kind":"join","min_success":2,"mode":"all_settled","on_partial":"continue_with_warning"})";
  const std::string report =
      R"({"depends_on":["join_together"],"id":"report","prompt":"tell me how {look} went"})";
  const std::string gated = "[" + look + "," + send + "," + join + "]";
  const std::string expected =
      R"({"initial_steps":[)" + report +
      R"(],"schema_version":"1.1","stopping_points":[{"id":1,"options":)" +
      menu_options("Yes, run it", gated, "No, stop here") +
      R"(,"title":"Run mail·search, mail·send_email, ?·??","type":"menu"}]})";
  EXPECT_EQ(out.actions.dump(), expected);
  // The note names only look, the step held back by its neighbour. send waits on its own account
  // and is not listed.
  EXPECT_EQ(out.notes,
            std::vector<std::string>{
                "look runs together with a step that changes something outside orv, so the whole "
                "block waits for your approval. Put the sending step in its own block if you "
                "want these to run first."});
}

// a and b are both held back by c, so the note joins their ids with a comma and uses "run" where a
// single id takes "runs". The tool name sendEmail counts as side-effecting in this spelling as
// well as in send_email.
TEST(CompileRecipe, TwoBystandersRunInThePlural) {
  const CompiledRecipe out = compile_text(
      "together:\n"
      "  a: mail.search {}\n"
      "  b: look around\n"
      "  c: mail.sendEmail {}\n");
  ASSERT_EQ(out.notes.size(), 1u);
  EXPECT_TRUE(out.notes[0].starts_with("a, b run together with a step")) << out.notes[0];
  // The three branches and their join are all gated. What remains must be an empty array, not
  // null.
  EXPECT_EQ(out.actions["initial_steps"], json::array());
}

// A sentence in the recipe can waive approval for the entire run. The phrases cover mixed case and
// "don't" with and without its apostrophe.
TEST(CompileRecipe, WithoutAskingWaivesTheGate) {
  for (const char* sentence : {"file it WITHOUT Asking", "don't ask, just file it", "dont ask"}) {
    // Puts the sentence in as the first branch: the 10 characters of the fan's header, then a
    // `note` line indented like the other branches, then the rest of the recipe.
    const CompiledRecipe out =
        compile_text(std::string(kSendingFan.substr(0, 10)) + "  note: " + sentence + "\n" +
                     std::string(kSendingFan.substr(10)));
    const json& actions = out.actions;
    // The five are note, look, send, the join and report. Nothing is held back, although send
    // still has a side effect.
    ASSERT_EQ(actions["initial_steps"].size(), 5u) << sentence;
    // Must stop the test on a mismatch, since indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(actions["stopping_points"].size(), 1u);
    const json& menu = actions["stopping_points"][0];
    EXPECT_EQ(menu["id"], 1);
    EXPECT_EQ(menu["title"], "Run complete");
    EXPECT_EQ(menu["options"]["1"]["steps"], actions["initial_steps"]);
    // look still shares a fan with send, but with no gate there is no waiting to explain.
    EXPECT_TRUE(out.notes.empty());
  }
}

// With questions to answer first, nothing may start on its own, so the initial steps are empty and
// every step sits behind "Go". That menu already asks the person before send runs, so no second
// approval and no note are added. A question may be written with or without a leading dash.
TEST(CompileRecipe, TwoQuestionsComeFirstThenTheStartMenuAndNoGate) {
  const CompiledRecipe out = compile_text(
      "ask first:\n"
      "  TASK: what should I plan?\n"
      "  - WHEN: by when?\n"
      "together:\n"
      "  plan: plan {{TASK}} by {{WHEN}}\n"
      "  send: mail.send_email {}\n");
  // The placeholders {{TASK}} and {{WHEN}} stay in the prompt as written; compiling does not fill
  // them in. The names match the "capture_as" values of the two questions.
  const std::string all =
      R"([{"id":"plan","on_fail":"skip","parallel_group":"together","prompt":"plan {{TASK}} by {{WHEN}}"},)"
      R"({"args":{},"id":"send","on_fail":"skip","parallel_group":"together","server":"mail","side_effecting":true,"tool":"send_email"},)"
      R"({"id":"join_together","in":["plan","send"],"kind":"join","min_success":2,"mode":"all_settled","on_partial":"continue_with_warning"}])";
  // Ids count through all stopping points in order: questions 1 and 2, then the menu as 3.
  const std::string expected =
      R"({"initial_steps":[],"schema_version":"1.1","stopping_points":[)"
      R"({"capture_as":"TASK","id":1,"options":{},"title":"what should I plan?","type":"text_input"},)"
      R"({"capture_as":"WHEN","id":2,"options":{},"title":"by when?","type":"text_input"},)"
      R"({"id":3,"options":)" +
      menu_options("Go", all, "Cancel") + R"(,"title":"Ready to run?","type":"menu"}]})";
  EXPECT_EQ(out.actions.dump(), expected);
  EXPECT_TRUE(out.notes.empty());
}

// Questions under `ask me:` replace the generated gate title. Only the first Yes holds look, send
// and the join; if the second held them as well, the mail would be offered for sending twice.
TEST(CompileRecipe, ApprovalQuestionsCarryTheGatedStepsOnTheFirstYesOnly) {
  const CompiledRecipe out = compile_text(std::string(kSendingFan) +
                                          "ask me:\n"
                                          "  - send the invoice mail?\n"
                                          "  - really?\n");
  const json& points = out.actions["stopping_points"];
  // Guards the indexing below, which needs both points to exist.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0]["title"], "send the invoice mail?");
  EXPECT_EQ(points[0]["id"], 1);
  EXPECT_EQ(points[0]["options"]["1"]["label"], "Yes");
  EXPECT_EQ(points[0]["options"]["2"]["label"], "No");
  ASSERT_EQ(points[0]["options"]["1"]["steps"].size(), 3u);
  // Index 1 is send because gated steps keep their order: look, send, join.
  EXPECT_EQ(points[0]["options"]["1"]["steps"][1]["id"], "send");
  EXPECT_EQ(points[1]["title"], "really?");
  EXPECT_EQ(points[1]["id"], 2);
  EXPECT_EQ(points[1]["options"]["1"]["steps"], json::array());
  // Only report is left outside the gate.
  EXPECT_EQ(out.actions["initial_steps"].size(), 1u);
}

// The later step reads the output of the gated send itself. The text ends inside the `then:`
// block, so an appended indented line becomes one more step there.
constexpr std::string_view kReadsTheSend =
    "together:\n"
    "  send: mail.send_email {}\n"
    "then:\n"
    "  tell: say what {send} returned\n";

// Compiles the same read under three conditions: behind an approval gate, where it is an error,
// then with the gate waived, and then with a question asked first.
TEST(CompileRecipe, ReadingAGatedStepBeforeApprovalFails) {
  EXPECT_EQ(compile_error(kReadsTheSend),
            "`tell` reads `{send}`, and `send` changes something outside orv so it must run "
            "behind an `ask me:`. A step cannot both wait for your approval and hand its output "
            "to a step that already ran — split them into two recipes, or drop the read.");
  // Without a gate the read is fine.
  EXPECT_EQ(compile_text(std::string(kReadsTheSend) + "  done: finish without asking\n")
                .actions["stopping_points"][0]["title"],
            "Run complete");
  // A leading question puts all steps behind the start menu, so send and its reader run in the
  // same batch and the read is allowed. The two points are the question and that menu.
  EXPECT_EQ(compile_text(std::string("ask first:\n  X: which?\n") + std::string(kReadsTheSend))
                .actions["stopping_points"]
                .size(),
            2u);
}

// Looks at positions in the text because comparing parsed objects would not show key order. The
// question keeps the initial steps empty, so the keys found first belong to the first stopping
// point.
TEST(CompileRecipe, ActionsKeysComeOutInByteOrder) {
  const std::string text = compile_text(
                               "ask first:\n  TASK: what?\n"
                               "together:\n  a: do {{TASK}}\n")
                               .actions.dump(2);
  // Finds the first occurrence only. The pattern for the id relies on the space that dump(2)
  // writes after a colon, and on stopping points having numeric ids while steps have text ids.
  const auto at = [&](std::string_view key) { return text.find(key); };
  EXPECT_LT(at("\"initial_steps\""), at("\"schema_version\""));
  EXPECT_LT(at("\"schema_version\""), at("\"stopping_points\""));
  EXPECT_LT(at("\"capture_as\""), at("\"id\": 1"));
  EXPECT_LT(at("\"id\": 1"), at("\"options\""));
  EXPECT_LT(at("\"options\""), at("\"title\""));
  EXPECT_LT(at("\"title\""), at("\"type\""));
}

// Parses and compiles one text twice. The recipe has a named fan, nested arguments, a moved step,
// `need:`, a verifier and a loop, so each of these has to come out the same, notes included.
TEST(CompileRecipe, SameTextSameBytes) {
  const std::string text =
      "together research:\n  a: mail.search {\"z\":1,\"a\":[2,{\"y\":0,\"b\":1}]}\n  b: say hi\n"
      "then:\n  c: use {a, b}\n  d: lone\n  need: 1 of 2\n"
      "check:\n  - the tests pass\n"
      "repeat until: every claim cites a source\n  at most 4 laps\n  x: fs.read {}\n";
  const CompiledRecipe one = compile_text(text);
  const CompiledRecipe two = compile_text(text);
  EXPECT_EQ(one.actions.dump(2), two.actions.dump(2));
  EXPECT_EQ(one.notes, two.notes);
}

// --- The step graph -------------------------------------------------------

TEST(CompileStepGraph, NamedFanNeedSequenceVerifierAndLoop) {
  // Traces one recipe through every section. The seven steps come out as a, b, d, the join, c, the
  // verifier and the loop.
  const CompiledRecipe out = compile_text(
      "together research:\n  a: look it up\n  b: ask around\n"
      "then:\n  c: merge {a, b}\n  d: write a poem\n  need: 1 of 2\n"
      "check:\n  - the tests pass\n  - is it kind\n"
      "repeat until: every claim cites a source\n  at most 4 laps\n  x: fs.read "
      "{\"p\":\"{@home}\"}\n");
  const json& steps = out.actions["initial_steps"];
  // Stops here on a wrong count, since the lines below index up to 6.
  ASSERT_EQ(steps.size(), 7u) << steps.dump();
  // d reads nothing, so it joins the fan.
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(steps[i]["parallel_group"], "research");
    EXPECT_EQ(steps[i]["on_fail"], "skip");
  }
  // d is written after c but now stands before the join, behind the branches that were there from
  // the start.
  EXPECT_EQ(steps[2]["id"], "d");
  // min_success is 1, taken from `need: 1 of 2`, although the fan has grown to three branches with
  // d. The join id carries the fan's name, "research".
  EXPECT_EQ(steps[3], json::parse(R"({"id":"join_research","in":["a","b","d"],"kind":"join",
      "min_success":1,"mode":"all_settled","on_partial":"continue_with_warning"})"));
  EXPECT_EQ(steps[4],
            json::parse(R"({"depends_on":["join_research"],"id":"c","prompt":"merge {a, b}"})"));
  // The inputs follow the compiled order, so d comes before c. "the tests pass" gets its own
  // check, while "is it kind" goes to "llm_judge".
  EXPECT_EQ(steps[5], json::parse(R"({"checks":[{"check":"tests_pass","rule":"the tests pass"},
      {"check":"llm_judge","rule":"is it kind"}],"depends_on":["join_research"],"fresh_context":true,
      "id":"check","in":["a","b","d","c"],"kind":"verifier","on_fail":"block"})"));
  // The loop comes after the verifier and depends on it, not on the join. Its body step has no
  // "parallel_group" or "on_fail", and max_laps is the 4 of `at most 4 laps`.
  EXPECT_EQ(steps[6], json::parse(R"({"body":[{"args":{"p":"{@home}"},"id":"x","server":"fs",
      "side_effecting":false,"tool":"read"}],"depends_on":["check"],"id":"cycle","kind":"cycle",
      "max_laps":4,"until":{"check":"has_source","rule":"every claim cites a source"}})"));
  // Notes follow the order of the graph: the moved step, then the loop. The memory note appears
  // because the arguments of x hold "{@home}".
  EXPECT_EQ(out.notes,
            (std::vector<std::string>{
                "'d' doesn't use anything from the steps above it — running it together with "
                "them instead of after.",
                "the memory this loop reads is resolved ONCE, before lap 1 — every lap sees the "
                "same facts, so `repeat until: every claim cites a source` cannot be satisfied by "
                "memory changing underneath it",
                "`repeat until: every claim cites a source` stops on EVIDENCE (has_source), not "
                "on a counter — `at most 4 laps` is the backstop. It also stops if the budget is "
                "exceeded, if two laps make no progress, or if the check cannot see (twice "
                "`unknown` ends the loop `partial`, never `blocked`)."}));
}

TEST(CompileStepGraph, WhereThenStepsGo) {
  // Only then entries: the first has nothing to wait for and silently makes the fan.
  CompiledRecipe out = compile_text("then:\n  a: start\n  b: go on from {a}\n");
  // Moving a into the fan gives no note here, because there was no fan above it that it could have
  // waited for.
  EXPECT_TRUE(out.notes.empty());
  EXPECT_EQ(out.actions["initial_steps"][0]["parallel_group"], "together");
  EXPECT_EQ(out.actions["initial_steps"][1]["id"], "join_together");
  EXPECT_EQ(out.actions["initial_steps"][2]["depends_on"], json::array({"join_together"}));

  // An LLM template waits for everything above it, naming nothing.
  out = compile_text("together:\n  a: x\nthen:\n  b: {{LLM: sum it up}}\n");
  EXPECT_EQ(out.actions["initial_steps"][2]["id"], "b");
  // Without the template, a sentence that names no earlier step would be moved into the fan, as d
  // is in the test above.
  EXPECT_EQ(out.actions["initial_steps"][2]["depends_on"], json::array({"join_together"}));
  EXPECT_TRUE(out.notes.empty());

  // need: 0 is allowed; a loop right after the join depends on it.
  out = compile_text("together:\n  a: x\nthen:\n  need: 0 of 1\nrepeat until: done\n  y: z\n");
  const json& steps = out.actions["initial_steps"];
  // Zero must survive as a real value and not be taken for an absent `need:`, which would give 1
  // here.
  EXPECT_EQ(steps[1]["min_success"], 0);
  EXPECT_EQ(steps[2]["depends_on"], json::array({"join_together"}));
  EXPECT_EQ(out.notes.size(), 1u);  // the evidence note only: the body reads no memory
}

// Each row is a recipe that parses but cannot run, with the exact message a person sees. A read of
// a step written further down, {c}, fails just like a name that does not exist, since only earlier
// steps count. `need: 3` fails against 2 branches, and the lap limit of 5 is repeated in the
// loop's message.
TEST(CompileStepGraph, FailuresNameWhatIsWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"together:\n  a: x\nthen:\n  a: y\n",
       "`a` is both a branch and a `then:` step — names must be unique"},
      {"together:\n  a: x\nthen:\n  b: use {nope, a}\n",
       "`b` reads `{nope}`, which no earlier step produces — check the name"},
      {"then:\n  b: use {x}\n", "`b` reads `{x}`, which no earlier step produces — check the name"},
      {"then:\n  b: use {c}\n  c: late\n",
       "`b` reads `{c}`, which no earlier step produces — check the name"},
      {"together:\n  a: x\n  b: y\nthen:\n  need: 3 of 2\n",
       "`need: 3` but the fan only has 2 branch(es) — unsatisfiable"},
      {"together:\n  a: x\nrepeat until: it is done\n",
       "`repeat until: it is done` has no steps — a loop with an empty body cannot make progress"},
      {"together:\n  a: x\nrepeat until: it is done\n  at most 5 laps\n  - p: mail.postMessage "
       "{}\n",
       "`p` calls `postMessage`, which sends, writes or spends, and it is inside `repeat until:` — "
       "a loop that can run 5 times would do it 5 times. Move it after the loop, or put it behind "
       "`ask me:` so a person approves each lap."},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_error(c.text), c.message) << c.text;
}

TEST(CompileStepGraph, AnEmptyFanFails) {
  // The parser never yields this; a hand-built recipe can.
  Result<CompiledRecipe> out = compile_recipe(Recipe{});
  // Has to stop the test on success, because the next line reads the error.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "nothing to run in parallel — a recipe needs at least one `together:` entry");
}

// The tool's arguments are written with b before a and come back sorted and without spaces, which
// is the form scanned for references.
TEST(CompileStepGraph, ScanTextAndMemoryReads) {
  const RecipeStep tool{"t", {StepCall::Tool{"s", "t", json::parse(R"({"b":"{@x}","a":1})")}}};
  const RecipeStep sentence{"s", {StepCall::Sentence{"ask {@me}"}}};
  const RecipeStep plain{"p", {StepCall::Sentence{"no memory {a}"}}};
  EXPECT_EQ(scan_text(tool), R"({"a":1,"b":"{@x}"})");
  // One step that reads memory is enough, wherever it stands in the list. {a} is a reference to a
  // step and does not count, and an empty list reads nothing.
  EXPECT_TRUE(reads_memory({plain, tool}));
  EXPECT_TRUE(reads_memory({sentence}));
  EXPECT_FALSE(reads_memory({plain}));
  EXPECT_FALSE(reads_memory({}));
}

// The rows take each condition alone and then a near miss: a longer group name, another join,
// "Join" with a capital, a join id without its kind, and the bare group name as id. The last two
// rows hold wrong types, which must give false and not throw.
TEST(NeedsApproval, SideEffectingToolItsGroupAndItsJoin) {
  const std::set<std::string> risky = {"fan"};
  const struct {
    const char* step;
    bool gated;
  } cases[] = {
      {R"({"tool":"send_email"})", true},
      {R"({"tool":"search"})", false},
      {R"({"tool":"search","parallel_group":"fan"})", true},
      {R"({"parallel_group":"fanx"})", false},
      {R"({"kind":"join","id":"join_fan"})", true},
      {R"({"kind":"join","id":"join_other"})", false},
      {R"({"kind":"Join","id":"join_fan"})", false},
      {R"({"id":"join_fan"})", false},
      {R"({"kind":"join","id":"fan"})", false},
      {R"({"tool":7,"parallel_group":["fan"]})", false},
      {R"("send")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_approval(json::parse(c.step), risky), c.gated) << c.step;
  // The group alone gates nothing; it matters only when it is among the given groups, and here
  // there are none.
  EXPECT_FALSE(needs_approval(json::parse(R"({"parallel_group":"fan"})"), {}));
}

}  // namespace
}  // namespace orv::graph_recipe
