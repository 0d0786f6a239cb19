// Rule kinds, the rules of verifier steps and their {rule, check} rows.
#include "graph_recipe/recipe_rules.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

using nlohmann::json;
using K = CheckKind::Kind;

// Pins down rule classification, the walk over verifier steps and the stored rows. Classification
// is tested as a table in which several rules satisfy two tests at once, so reordering the tests
// in classify_rule() shows up as a wrong name. The walk is tested both collected and call by call,
// on steps that mix usable entries with malformed ones.
TEST(ClassifyRule, FirstMatchingTestDecides) {
  struct Case {
    const char* rule;
    const char* name;
  };
  const Case cases[] = {
      {"every claim names its source", "has_source"},
      {"Each fact is CITED", "has_source"},
      {"needs a citation", "has_source"},
      {"the source is fine", "llm_judge"},  // "source" alone is not enough
      {"the output is valid JSON", "schema_valid"},
      {"matches the schema", "schema_valid"},
      {"date format is ISO", "schema_valid"},
      {"valid yaml", "llm_judge"},
      {"all tests pass", "tests_pass"},
      {"the TEST suite runs green", "tests_pass"},
      {"tests are written", "llm_judge"},
      {"tests pass and output is valid json",
       "tests_pass"},                                // tests_pass is asked before schema_valid
      {"every test source is named", "has_source"},  // has_source before tests_pass
      {"the summary only states what the transcript actually said", "fact_in_source"},
      {"nothing is made up", "fact_in_source"},
      {"no invented numbers", "fact_in_source"},
      {"only what is in the source", "fact_in_source"},
      {"use the source text only", "llm_judge"},
      {"the test runs green and the format is valid", "tests_pass"},
      {"tests pass", "tests_pass"},
      {"output is valid JSON", "schema_valid"},
      {"be polite", "llm_judge"},
      {"is polite", "llm_judge"},
      {"", "llm_judge"},
  };
  // The rule is added to the message so that a failure names its row; the names alone repeat
  // across the table.
  for (const Case& c : cases) EXPECT_EQ(classify_rule(c.rule).name(), c.name) << c.rule;
}

TEST(ClassifyRule, OnlyTheJudgeKeepsTheTrimmedRule) {
  // Trimming removes the outer spaces, tab and line break, while the inner spaces and the letter
  // case of the rule are kept for the judge.
  EXPECT_EQ(classify_rule("  \tbe kind to readers \n"),
            (CheckKind{K::LlmJudge, "be kind to readers"}));
  // A rule sorted into a fixed kind drops its text: equality compares judge_rule as well, so the
  // empty string here is part of the check.
  EXPECT_EQ(classify_rule("  all tests pass "), (CheckKind{K::TestsPass, ""}));
  // Lower-casing is ASCII only: a capital dotted I does not become "i".
  EXPECT_EQ(classify_rule("C\u0130TED").kind, K::LlmJudge);
}

TEST(VerifierRules, StringRulesOfVerifierChecksInOrder) {
  // Each entry but the first and last is skipped for its own reason: another kind, "checks" as an
  // object, no "checks", no "kind", and a step that is a plain string.
  const json steps = json::parse(R"([
    {"kind": "verifier", "checks": [{"rule": "a"}, {"rule": 7}, {"rule": "b"}, "c", {}]},
    {"kind": "tool", "checks": [{"rule": "not a verifier"}]},
    {"kind": "verifier", "checks": {"rule": "an object, not an array"}},
    {"kind": "verifier"},
    {"checks": [{"rule": "no kind"}]},
    "not a step",
    {"kind": "verifier", "checks": [{"rule": "d", "check": "llm_judge"}]}
  ])");
  // From the first step "a" and "b" survive, as 7 is no string, "c" is no object and {} has no
  // "rule". The last step adds "d"; its stored "check" plays no part.
  EXPECT_EQ(verifier_rules(steps.get<std::vector<json>>()),
            (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(verifier_rules({}).empty());
}

TEST(VerifierRuleIter, YieldsTheRulesOneByOneThenStops) {
  const json steps = json::parse(R"([
    {"kind": "verifier", "checks": [{"rule": "a"}]},
    {"kind": "verifier", "checks": []},
    {"kind": "Verifier", "checks": [{"rule": "kind is matched exactly"}]},
    {"kind": "verifier", "checks": [{"rule": 1}, {"rule": "b"}, {"rule": "c"}]}
  ])");
  // The list needs a name of its own because the iterator only borrows it; a temporary would be
  // gone before the first next().
  const auto list = steps.get<std::vector<json>>();
  VerifierRuleIter rules = verifier_rule_iter(list);
  EXPECT_EQ(rules.next(), "a");
  // Reaching "b" takes the walk across an empty "checks", a step whose kind differs in case and a
  // numeric rule, all within one call.
  EXPECT_EQ(rules.next(), "b");
  EXPECT_EQ(rules.next(), "c");
  EXPECT_EQ(rules.next(), std::nullopt);
  // Asking again after the end is allowed: the step index stays at the end of the list, so the
  // answer is nothing once more.
  EXPECT_EQ(rules.next(), std::nullopt);
}

TEST(RuleCheckRows, EachRuleWithItsCheckNameCheckWrittenFirst) {
  const auto rows = rule_check_rows({"every claim names its source", "be brief", "tests pass"});
  // Stops the test on a wrong size, since the lines below index the rows.
  ASSERT_EQ(rows.size(), 3u);
  // Comparing the dumped text, not the JSON value, is what fixes the key order as well as the
  // content.
  EXPECT_EQ(rows[0].dump(), R"({"check":"has_source","rule":"every claim names its source"})");
  EXPECT_EQ(rows[1].dump(), R"({"check":"llm_judge","rule":"be brief"})");
  EXPECT_EQ(rows[2].dump(), R"({"check":"tests_pass","rule":"tests pass"})");
  EXPECT_TRUE(rule_check_rows({}).empty());
}

}  // namespace
}  // namespace orv::graph_recipe
