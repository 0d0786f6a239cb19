// The recipe text parser, step lines and the step-reference scan.
#include "graph_recipe/recipe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::graph_recipe {
namespace {

using nlohmann::json;

// Exercises the recipe parser through its public functions, from whole texts down to single step
// lines and the reference scan. Failures are compared by message, with this helper reducing a
// parse to a string; successes are compared by the fields of the Recipe. The small functions are
// tested as tables whose rows sit on either side of a rule, so a change to the grammar shows up as
// one named row.
std::string parse_error(const std::string& text) {
  const auto parsed = parse_recipe_text(text);
  // A text that parses by mistake gives a marker that matches no expected message, so the row
  // fails instead of reading an error that is not there.
  if (parsed) return "<parsed>";
  return parsed.error().message();
}

TEST(ParseRecipeText, ErrorsCarryTheirLineNumber) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Most rows hold valid lines before the faulty one, so the number in the message shows that the
  // parser stopped at the right line. The rows without a number are recipes with no work in them,
  // which are refused after the last line.
  const Case cases[] = {
      {"# plan\n\nTogether:\n  a: s.t\n",
       "line 3: unknown block `Together:` — expected together / then / check / ask me / repeat until"},
      {"together:\n  a: s.t\ntogether:\n  b: s.t\n",
       "line 3: a second `together:` block — P1 supports one fan per recipe"},
      {"together:\n  a: s.t\nrepeat until: done\n  at most 0 laps\n",
       "line 4: `at most 0 laps` is not a loop — remove the block instead"},
      {"together:\n  a: s.t\nrepeat until: done\n  at most 11 laps\n",
       "line 4: `at most 11 laps` exceeds the ceiling of 10 — a loop that can run 11 times is a loop nobody "
       "is supervising"},
      {"together:\n  a: s.t\nrepeat until: done\n  at most 3 times\n",
       "line 4: expected `at most N laps`, got `at most 3 times`"},
      {"together:\n  x: see.below for details\n",
       "line 2: `see.below` has free-text arguments (for details). Write them as JSON for now — e.g. "
       "`see.below {\"query\":\"…\"}`"},
      {"together:\n  a: s.t\nask me please:\n",
       "line 3: unknown block `ask me please:` — expected `ask me:` or `ask first:`"},
      {"", "recipe has no work in it — expected at least one `together:` or `then:` entry"},
      {"# only a comment\n\n", "recipe has no work in it — expected at least one `together:` or `then:` entry"},
      {"repeat until: done\n  a: s.t\n",
       "recipe has no work in it — expected at least one `together:` or `then:` entry"},
      {"  a: s.t\n", "line 1: `a: s.t` is outside any block — start with `together:`"},
      {"then: fetch: s.t\n", "line 1: `then: fetch: s.t` is outside any block — start with `together:`"},
      {"together:\n  a: s.t\nRepeat until: x\n",
       "line 3: unknown block `Repeat:` — expected together / then / check / ask me / repeat until"},
      {"together:\n  a: s.t\nrepeat until: x\nrepeat until: y\n",
       "line 4: a second `repeat until:` — a recipe has at most one cycle"},
      {"together:\n  a: s.t\nrepeat until:\n",
       "line 3: `repeat until:` needs the rule that ends the loop, e.g. `repeat until: the brief has a source "
       "for every claim`"},
      {"together:\n  - fetch: s.t\n", "line 2: expected `name: server.tool {json}`, got `- fetch: s.t`"},
      {"then:\n  - fetch: s.t\n", "line 2: expected `name: …` or `need: N of M`, got `- fetch: s.t`"},
      {"then:\n  a: s.t\n  need: two of three\n", "line 3: `need: two of three` — expected `need: 2 of 3`"},
      {"then:\n  a: s.t\n  need:\n", "line 3: `need: ` — expected `need: 2 of 3`"},
      {"then:\n  a: s.t\ncheck:\n  -\n", "line 4: empty check"},
      {"then:\n  a: s.t\nask:\n  - \n", "line 4: empty question"},
      {"then:\n  a: s.t\nask first:\n  what to plan\n", "line 4: expected `VAR: question`, got `what to plan`"},
      {"then:\n  a: s.t\nask first:\n  Task: what?\n",
       "line 4: `Task` must be an UPPERCASE name, e.g. `TASK: what should I plan?`"},
      {"then:\n  a: s.t\nask first:\n  1TASK: what?\n",
       "line 4: `1TASK` must be an UPPERCASE name, e.g. `TASK: what should I plan?`"},
      {"then:\n  a: s.t\nask first:\n  TASK:\n", "line 4: `TASK` has no question"},
      {"then:\n  a: s.t\nrepeat until: x\n  - what\n", "line 4: expected `name: …` or `at most N laps`, got `what`"},
      {"together:\n  then:\n", "line 2: entry has no value — expected `server.tool` or a sentence"},
      {"together:\n  a: s.t {\"q\":\n",
       "line 2: arguments for `s.t` are not valid JSON: "},  // prefix: the reader's own wording follows
  };
  for (const Case& c : cases) {
    const std::string got = parse_error(c.text);
    // A prefix is compared because the JSON row ends in the reader's own words. The other rows are
    // written out in full, yet text added to the end of their messages would pass.
    EXPECT_TRUE(got.starts_with(c.message)) << c.text << "\n got: " << got;
  }
}

TEST(ParseRecipeText, LineNumbersCountBlankCommentAndCrLfLines) {
  const std::string lf = "# c\n\ntogether:\n  a: s.t\n\n  b s.t\n";
  const std::string crlf = "# c\r\n\r\ntogether:\r\n  a: s.t\r\n\r\n  b s.t\r\n";
  EXPECT_EQ(parse_error(lf), "line 6: expected `name: server.tool {json}`, got `b s.t`");
  // The messages quote the entry as well, so equality also shows that no carriage return is left
  // in the quoted text.
  EXPECT_EQ(parse_error(crlf), parse_error(lf));
  const std::string ok = "together:\n  a: s.t {\"q\":1}\nthen:\n  b: sum {a}\n";
  std::string ok_crlf;
  for (char c : ok) ok_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Compares whole recipes: a stray carriage return in a name, a sentence or the arguments would
  // make the two differ.
  EXPECT_EQ(parse_recipe_text(ok_crlf).value(), parse_recipe_text(ok).value());
}

TEST(ParseRecipeText, FillsEveryPartOfTheRecipe) {
  // The blocks stand in an unusual order, with a then block first and another last, to show that a
  // block may appear anywhere and that a later one of the same kind appends. Dashes are mixed in
  // where they are optional.
  const std::string text =
      "then:\n"
      "  draft: write it up from {a, b}\n"
      "  need: 2 of 3\n"
      "together research:\n"
      "  a: web.search {\"q\":\"x\"}\n"
      "  b: ask the team\n"
      "check:\n"
      "  - every claim names its source\n"
      "ask:\n"
      "  - send it?\n"
      "ask first:\n"
      "  - TASK_2: what should I plan?\n"
      "repeat until: the brief holds\n"
      "  - fix: tidy the brief\n"
      "  At most 4 LAPS\n"
      "then:\n"
      "  post: slack.post_message\n";
  const Recipe r = parse_recipe_text(text).value();
  // Taken from "2 of 3"; `need` leaves no step behind, as the count of then steps below confirms.
  EXPECT_EQ(r.need, 2u);
  EXPECT_EQ(r.fan_name, "research");
  ASSERT_EQ(r.branches.size(), 2u);
  EXPECT_EQ(r.branches[0].name, "a");
  // The pointer is null for a sentence, so the test must stop here before the lines below
  // dereference it.
  ASSERT_NE(r.branches[0].call.tool(), nullptr);
  EXPECT_EQ(r.branches[0].call.tool()->server, "web");
  EXPECT_EQ(r.branches[0].call.tool()->tool, "search");
  EXPECT_EQ(r.branches[0].call.tool()->args, json({{"q", "x"}}));
  ASSERT_NE(r.branches[1].call.sentence(), nullptr);
  // The first word, "ask", has no dot, which makes the entry a sentence although the same word
  // would open a block as an unindented header.
  EXPECT_EQ(r.branches[1].call.sentence()->text, "ask the team");
  ASSERT_EQ(r.then_steps.size(), 2u);  // both then blocks, in text order
  EXPECT_EQ(r.then_steps[0].name, "draft");
  EXPECT_EQ(r.then_steps[1].name, "post");
  // A tool call without arguments carries an empty object, not a JSON null.
  EXPECT_EQ(r.then_steps[1].call.tool()->args, json::object());
  EXPECT_EQ(r.checks, std::vector<std::string>{"every claim names its source"});
  EXPECT_EQ(r.approvals, std::vector<std::string>{"send it?"});
  ASSERT_EQ(r.inputs.size(), 1u);
  // The dash is gone and the name ends at the first colon.
  EXPECT_EQ(r.inputs[0], (RecipeInput{"TASK_2", "what should I plan?"}));
  ASSERT_TRUE(r.cycle);
  EXPECT_EQ(r.cycle->until, "the brief holds");
  // Written as "At most 4 LAPS", so the bound is read without regard to case.
  EXPECT_EQ(r.cycle->max_laps, 4u);
  ASSERT_EQ(r.cycle->body.size(), 1u);
  EXPECT_EQ(r.cycle->body[0].name, "fix");  // the dash is stripped in a repeat block
}

TEST(ParseRecipeText, SmallForms) {
  // Only a then block is enough; no together header leaves fan_name absent.
  EXPECT_FALSE(parse_recipe_text("then:\n  a: s.t\n").value().fan_name);
  // An empty first together is replaced by a second one.
  EXPECT_EQ(parse_recipe_text("together one:\ntogether two:\n  a: s.t\n").value().fan_name, "two");
  // A header may carry several colons; entries need no indentation.
  EXPECT_EQ(parse_recipe_text("together::\na: s.t\n").value().branches.size(), 1u);
  // need: 2 and need: 2 of 3 mean the same; need inside together is a step.
  EXPECT_EQ(parse_recipe_text("then:\n  a: s.t\n  need: 2\n").value().need, 2u);
  // The same line that sets a number in a then block becomes a step named "need" here. Its value
  // is a sentence, as the first word, "2", has no dot.
  const Recipe together_need = parse_recipe_text("together:\n  need: 2 of 3\n").value();
  EXPECT_FALSE(together_need.need);
  EXPECT_EQ(together_need.branches[0].call.sentence()->text, "2 of 3");
  // The loop's default and the accepted spellings of its bound.
  const auto laps = [](const std::string& line) {
    // The line is placed in a minimal recipe with one then step, because a loop by itself would be
    // refused as having no work.
    return parse_recipe_text("then:\n  a: s.t\nrepeat until: x\n  " + line + "\n").value().cycle->max_laps;
  };
  EXPECT_EQ(parse_recipe_text("then:\n  a: s.t\nrepeat until: x\n").value().cycle->max_laps, 3u);
  EXPECT_EQ(laps("at most 1 lap"), 1u);
  EXPECT_EQ(laps("at most 10 laps"), 10u);
  EXPECT_EQ(laps("at most 3"), 3u);
  // The argument holds a line break, so the block gets two bounds: 5 is stored first and then
  // overwritten by 2.
  EXPECT_EQ(laps("at most 5 laps\n  at most 2 laps"), 2u);  // a later line wins
  // The rule of the loop header, in its accepted forms.
  const auto rule = [](const std::string& header) {
    return parse_recipe_text("then:\n  a: s.t\n" + header + "\n").value().cycle->until;
  };
  EXPECT_EQ(rule("repeat until: the rule"), "the rule");
  // Without a colon after "until" the line counts as a header because of its final colon, which is
  // then dropped from the rule.
  EXPECT_EQ(rule("repeat until the rule:"), "the rule");
  EXPECT_EQ(rule("repeat while X:"), "while X");
}

TEST(ParseStepCall, ToolReferencesAndSentences) {
  struct Case {
    const char* value;
    const char* server;  // nullptr: a sentence
    const char* tool;
    const char* args;
  };
  // The rows from "s.t{" on are near misses of a tool reference: a brace in the first word, a dot
  // in front, a dot at the end, and a dot in a later word. Each has to come back as a sentence,
  // not as an error.
  const Case cases[] = {
      {"s.t", "s", "t", "{}"},
      {"s.t {\"q\":1}", "s", "t", "{\"q\":1}"},
      {"s.t   {\"q\":1}   ", "s", "t", "{\"q\":1}"},
      {"a.b.c {}", "a.b", "c", "{}"},
      {"s.t{\"q\":1}", nullptr, nullptr, nullptr},
      {".b", nullptr, nullptr, nullptr},
      {"a.", nullptr, nullptr, nullptr},
      {"summarise {a} for me.", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const StepCall call = parse_step_call(c.value, 1).value();
    if (c.server == nullptr) {
      ASSERT_NE(call.sentence(), nullptr) << c.value;
      // The sentence is kept whole, with its braces, so that step_refs() can still find the names
      // in it.
      EXPECT_EQ(call.sentence()->text, std::string(c.value)) << c.value;
      continue;
    }
    ASSERT_NE(call.tool(), nullptr) << c.value;
    EXPECT_EQ(call.tool()->server, c.server);
    EXPECT_EQ(call.tool()->tool, c.tool);
    // Compared as JSON values, so spacing in the written arguments does not matter.
    EXPECT_EQ(call.tool()->args, json::parse(c.args)) << c.value;
  }
}

TEST(SplitStepLine, NameRules) {
  // Spaces around the name and the value are trimmed before the name is checked, so they do no
  // harm, unlike the inner space of "a b".
  EXPECT_EQ(split_step_line(" fetch_1-x :  s.t "), (std::pair<std::string, std::string>{"fetch_1-x", "s.t"}));
  EXPECT_EQ(split_step_line("résumé: s.t")->first, "résumé");  // Unicode letters
  // An empty value still splits; refusing it is left to parse_step_call().
  EXPECT_EQ(split_step_line("a:")->second, "");
  EXPECT_EQ(split_step_line("a: b: c")->second, "b: c");
  EXPECT_FALSE(split_step_line("no colon"));
  EXPECT_FALSE(split_step_line("  : s.t"));
  // The dash itself is allowed in a name; the space after it is what makes this fail. Blocks that
  // accept a dash strip it before they split.
  EXPECT_FALSE(split_step_line("- a: s.t"));
  EXPECT_FALSE(split_step_line("a b: s.t"));
}

TEST(StepRefs, ScanTable) {
  using Names = std::set<std::string>;
  struct Case {
    const char* text;
    Names names;
  };
  // The rows after the plain lists cover what must not count as a name and where the scan resumes.
  // In "{{a} b" there is no "}}", so the candidate is "{a", which the extra brace spoils. The
  // expected names are a set, so their order in the text and repeats do not matter.
  const Case cases[] = {
      {"write from {draft}", {"draft"}},
      {"merge {b, a} and {a}", {"a", "b"}},
      {"{a, , b}", {"a", "b"}},
      {"{a, b c, d}", {"a", "d"}},  // a piece with a space is no name; the others count
      {"ask {@fact} about it", {}},
      {"about {{topic}} and {x}", {"x"}},
      {"{{LLM: summarise}} then {y}", {"y"}},
      {"{{ unclosed {z}", {}},  // no "}}": the candidate runs from the first brace
      {"{{a} b", {}},
      {"open { only", {}},
      {"{\"q\":\"{x}\"}", {}},  // a JSON object: its own brace starts the candidate
      {"{B1} {a1} {ünï}", {"B1", "a1", "ünï"}},
  };
  for (const Case& c : cases) EXPECT_EQ(step_refs(c.text), c.names) << c.text;
}

}  // namespace
}  // namespace orv::graph_recipe
