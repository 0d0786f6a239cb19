// The anchored answers, the judge rubrics, the reading of judge answers and
// the check flow, with the judge on the loopback LLM stand-in.
#include "recipe_check/recipe_check.h"

#include <gtest/gtest.h>

#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::cli::recipe {
namespace {

using K = CheckKind::Kind;

// Dereferences without a check, which holds because anchored_check returns a report for
// SchemaValid on every path.
RecipeCheckReport schema_valid(std::string_view artifact) {
  return *anchored_check(CheckKind{K::SchemaValid, ""}, artifact);
}

TEST(RecipeCheckSchemaValid, FencesEmptyBodiesAndParses) {
  struct Case {
    const char* artifact;
    const char* verdict;
    const char* detail_start;
  };
  // The cases go from empty through valid to broken. Both empty forms, blank text and a fence with
  // nothing inside, must be "unknown" and not "fail", and scalars such as 42 count as valid JSON.
  const Case cases[] = {
      {"  \n\t ", "unknown", "nothing to check \xE2\x80\x94 the artifact is empty"},
      {"```json\n```", "unknown", "nothing to check \xE2\x80\x94 the artifact is empty"},
      {"```json\n{\"a\": 1}\n```\n", "pass", "parses as JSON"},
      {"```\n[1, 2]\n```", "pass", "parses as JSON"},
      {"42", "pass", "parses as JSON"},
      {"\"just a string\"", "pass", "parses as JSON"},
      {"{\"a\": 1}   \n", "pass", "parses as JSON"},
      // No closing fence: the fence stays in the body.
      {"```json\n{\"a\": 1}", "fail", "does not parse as JSON: "},
      {"{\"a\": 1} trailing", "fail", "does not parse as JSON: "},
      {"{\"a\":", "fail", "does not parse as JSON: "},
  };
  for (const Case& c : cases) {
    const RecipeCheckReport r = schema_valid(c.artifact);
    EXPECT_EQ(r.check, "schema_valid") << c.artifact;
    EXPECT_EQ(r.verdict, c.verdict) << c.artifact;
    // Only the start is compared, because the rest of a failure detail is the JSON library's own
    // wording.
    EXPECT_TRUE(r.detail.starts_with(c.detail_start)) << c.artifact << " -> " << r.detail;
    EXPECT_TRUE(r.offenders.empty());
  }
  // The colon after "b" is missing on the third line. The detail must keep the parser's position,
  // which helps the user find the spot, and lose the library's bracketed exception tag.
  const std::string detail = schema_valid("{\n  \"a\": 1,\n  \"b\" 2\n}").detail;
  EXPECT_NE(detail.find("line 3"), std::string::npos) << detail;
  EXPECT_NE(detail.find("column"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("[json.exception"), std::string::npos) << detail;
}

TEST(RecipeCheckAnchored, OnlyHasSourceAndSchemaValidAnswer) {
  // The first line carries its attribution ("per the Q3 report") and the second has none, so the
  // second alone becomes an offender.
  const auto has_source = anchored_check(classify_rule("every claim names its source"),
                                         "Revenue grew, per the Q3 report\nMargins fell\n");
  ASSERT_TRUE(has_source);
  EXPECT_EQ(has_source->check, "has_source");
  EXPECT_EQ(has_source->verdict, "fail");
  EXPECT_EQ(has_source->offenders, std::vector<std::string>{"Margins fell"});
  // One rule for each judged kind: tests_pass, fact_in_source and llm_judge. The artifact "{}" is
  // valid JSON, so an answer here could only come from a wrong dispatch.
  for (const char* rule : {"tests pass", "nothing is made up", "be polite"})
    EXPECT_FALSE(anchored_check(classify_rule(rule), "{}")) << rule;
}

TEST(RecipeCheckJudge, AnswersIntoVerdicts) {
  struct Case {
    const char* answer;
    const char* verdict;
    const char* detail;
  };
  // "No" is taken whole and becomes its own reason, while "Nope" and "Yes." miss because yes and
  // no need a space or the end after them. "FAIL:" leaves no reason after the colon and gets the
  // fixed text "judged unsound".
  const Case cases[] = {
      {"yes", "pass", "judged sound"},
      {"  YES  \n", "pass", "judged sound"},
      {"PASS: fine", "pass", "judged sound"},
      {"pass \xE2\x80\x94 the work holds", "pass", "judged sound"},
      {"YES it is stated", "pass", "judged sound"},
      {"No", "fail", "No"},
      {"FAIL:", "fail", "judged unsound"},
      {"FAIL: the second claim is invented", "fail", "the second claim is invented"},
      {"NO because the date differs", "fail", "NO because the date differs"},
      {"Yes.", "unknown", "the judge did not answer in the required shape: Yes."},
      {"UNKNOWN", "unknown", "the judge did not answer in the required shape: UNKNOWN"},
      {"Nope", "unknown", "the judge did not answer in the required shape: Nope"},
      {"", "unknown", "the judge did not answer in the required shape: "},
  };
  for (const Case& c : cases) {
    const RecipeCheckReport r = judge_check(c.answer, "llm_judge");
    // The kind name passed in comes back unchanged, whatever the answer.
    EXPECT_EQ(r.check, "llm_judge");
    EXPECT_EQ(r.verdict, c.verdict) << c.answer;
    EXPECT_EQ(r.detail, c.detail) << c.answer;
    EXPECT_TRUE(r.offenders.empty());
  }
}

TEST(RecipeCheckJudge, CutsCountCharactersNotBytes) {
  std::string shapeless;
  // Each é is two bytes in UTF-8, so the 300 characters take 600 bytes. The cut at 120 characters
  // must therefore keep 240 bytes; a cut by bytes would keep only 60 characters.
  for (int i = 0; i < 150; ++i) shapeless += "\xC3\xA9\xC3\xA9";  // 300 characters
  const RecipeCheckReport unknown = judge_check(shapeless, "tests_pass");
  EXPECT_EQ(unknown.detail, "the judge did not answer in the required shape: " + shapeless.substr(0, 240));

  std::string reason;
  // 1000 characters in 2000 bytes, cut to 400 characters, so 800 bytes are expected below. The
  // text after "FAIL:" is trimmed before the cut, so the space does not use up one of them.
  for (int i = 0; i < 1000; ++i) reason += "\xC3\xA9";
  const RecipeCheckReport failed = judge_check("FAIL: " + reason, "tests_pass");
  EXPECT_EQ(failed.detail, reason.substr(0, 800));
}

TEST(RecipeCheckPrompts, RubricsWordForWord) {
  // The wording is spelled out in full here, while the run_check tests build their expectations by
  // calling judge_prompt. A changed rubric therefore fails only in this test, which must be edited
  // along with it.
  EXPECT_EQ(judge_prompt("be polite", "Hi there."),
            "You are checking someone else's work against ONE rule. You did not write it and you "
            "have no stake in it.\n"
            "\n"
            "RULE: be polite\n"
            "\n"
            "WORK:\n"
            "Hi there.\n"
            "\n"
            "Answer in this shape and nothing else:\n"
            "PASS \xE2\x80\x94 if the work satisfies the rule.\n"
            "FAIL: <what is wrong>, quoting the exact part of the work you are objecting to.\n"
            "\n"
            "If the work satisfies the rule, answer only PASS. Do not invent an objection to look "
            "thorough. If you cannot tell from the work alone, answer UNKNOWN \xE2\x80\x94 that is a "
            "real answer and a guess is not.");
  // Pins the YES/NO rubric in the same way; source comes before claim, and swapping the two
  // arguments would show here.
  EXPECT_EQ(judge_prompt_with_context("The sky was grey.", "It rained."),
            "Is this claim stated or directly implied by the source text? You are not judging "
            "whether it is TRUE or reasonable \xE2\x80\x94 only whether the source says it.\n"
            "\n"
            "SOURCE:\n"
            "The sky was grey.\n"
            "\n"
            "CLAIM:\n"
            "It rained.\n"
            "\n"
            "Answer exactly one word: YES if the source states or directly implies the claim, NO "
            "if the claim adds anything the source does not support. A claim that is merely "
            "plausible given the source is NO.");
}

TEST(RecipeCheckOutput, ReportKeysInOrderAndOffendersOnlyWhenAny) {
  // Compared as raw text, since parsing the output back would hide the key order and the indent.
  EXPECT_EQ(report_text({.check = "has_source", .verdict = "fail", .detail = "d", .offenders = {"x"}}),
            "{\n  \"check\": \"has_source\",\n  \"verdict\": \"fail\",\n  \"detail\": \"d\",\n"
            "  \"offenders\": [\n    \"x\"\n  ]\n}\n");
  EXPECT_EQ(report_text({.check = "schema_valid", .verdict = "pass", .detail = "é", .offenders = {}}),
            "{\n  \"check\": \"schema_valid\",\n  \"verdict\": \"pass\",\n  \"detail\": \"é\"\n}\n");
  // Here the verdict comes last, unlike in a report, where it follows `check`.
  EXPECT_EQ(needs_judge_text("tests_pass", "P"),
            "{\n  \"check\": \"tests_pass\",\n"
            "  \"detail\": \"no anchored answer exists for this rule; send `prompt` on a FRESH context\",\n"
            "  \"prompt\": \"P\",\n  \"verdict\": \"needs_judge\"\n}\n");
}

// The judge on the loopback stand-in, in a folder of the test's own.
class RecipeCheckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    env_.set("ORV_INJECT_CONFIG", nullptr);
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
};

TEST_F(RecipeCheckRun, AnchoredKindsNeedNoModelEvenWithTheJudge) {
  // Both `source` and `judge` are set, to show that neither changes the answer for an anchored
  // kind.
  auto has_source = run_check({.rule = "every claim names its source",
                               .artifact = "See https://example.org\n",
                               .source = "ignored",
                               .judge = true});
  ASSERT_TRUE(has_source) << has_source.error().chain();
  EXPECT_NE(has_source->find("\"verdict\": \"pass\""), std::string::npos) << *has_source;
  auto schema = run_check({.rule = "output is valid JSON", .artifact = "{", .source = {}, .judge = true});
  // A "fail" verdict is still a successful Result; the error side is kept for a check that could
  // not be carried out.
  ASSERT_TRUE(schema) << schema.error().chain();
  EXPECT_TRUE(schema->starts_with("{\n  \"check\": \"schema_valid\",\n  \"verdict\": \"fail\",")) << *schema;
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(RecipeCheckRun, JudgedKindsWithoutTheJudgePrintTheirRubric) {
  struct Case {
    const char* rule;
    const char* check;
    std::string prompt;
  };
  // The spaces around "be polite" are expected in the rubric as well: the classifier copes with
  // them, and the rule goes to the judge as given.
  const Case cases[] = {
      {"tests pass", "tests_pass", judge_prompt("tests pass", "work")},
      {"  be polite ", "llm_judge", judge_prompt("  be polite ", "work")},
      {"nothing is made up", "fact_in_source", judge_prompt_with_context("src", "work")},
  };
  for (const Case& c : cases) {
    // A source is passed for all three rules, yet only the fact_in_source rubric may contain it.
    auto out = run_check({.rule = c.rule, .artifact = "work", .source = "src", .judge = false});
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(*out, needs_judge_text(c.check, c.prompt)) << c.rule;
    EXPECT_EQ(nlohmann::json::parse(*out)["verdict"], "needs_judge");
  }
  // Without the judge the command ends at printing, so nothing may have been sent.
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(RecipeCheckRun, FactInSourceNeedsTheSourceButTakesAnEmptyOne) {
  // The judge is on, but the missing source is reported before any configuration is loaded or
  // request made.
  auto missing = run_check({.rule = "only what is in the source", .artifact = "a claim", .source = {}, .judge = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            "fact_in_source needs --source: the anchor IS the source text, and without it this "
            "check has nothing to check against");
  // The optional holds a value here, and that is all the check asks for; the content of the source
  // is left to the judge.
  auto empty = run_check({.rule = "only what is in the source", .artifact = "a claim", .source = "", .judge = false});
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(nlohmann::json::parse(*empty)["prompt"], judge_prompt_with_context("", "a claim"));
}

TEST_F(RecipeCheckRun, TheJudgeGetsTheRubricAndAFailIsAReport) {
  // Queued before run_check, which blocks until the completion has its answer.
  standin_.queue(orv::testing::anthropic_text("FAIL: the second claim is invented"));
  auto out = run_check({.rule = "the summary is faithful", .artifact = "One.\nTwo.", .source = {}, .judge = true});
  ASSERT_TRUE(out) << out.error().chain();
  // The "FAIL:" prefix is gone from the detail, as the verdict already says it. With no offenders
  // found by a judge, that key is absent.
  EXPECT_EQ(*out,
            "{\n  \"check\": \"llm_judge\",\n  \"verdict\": \"fail\",\n"
            "  \"detail\": \"the second claim is invented\"\n}\n");
  const auto sent = standin_.requests();
  // Exactly one request. The assertion also guards the sent[0] access below.
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  // The rubric is the content of the first message with nothing added around it, so the model gets
  // the same text a caller would have been shown.
  EXPECT_EQ(body["messages"][0]["content"], judge_prompt("the summary is faithful", "One.\nTwo."));
}

TEST_F(RecipeCheckRun, TheSourcePromptGoesToTheJudgeAndAShapelessAnswerIsUnknown) {
  // "Probably." begins with none of the four accepted words. The rubric allowed only YES or NO,
  // yet the stray answer becomes an "unknown" report and not an error.
  standin_.queue(orv::testing::anthropic_text("Probably."));
  auto out = run_check({.rule = "nothing is invented", .artifact = "It rained.", .source = "Grey sky.", .judge = true});
  ASSERT_TRUE(out) << out.error().chain();
  const auto report = nlohmann::json::parse(*out);
  // The report names the rule's kind, although the answer was read by the same judge_check that
  // serves the other rubrics.
  EXPECT_EQ(report["check"], "fact_in_source");
  EXPECT_EQ(report["verdict"], "unknown");
  EXPECT_EQ(report["detail"], "the judge did not answer in the required shape: Probably.");
  // Compares the sent text as well, because the verdict alone would not show which of the two
  // rubrics was used.
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["messages"][0]["content"],
            judge_prompt_with_context("Grey sky.", "It rained."));
}

TEST_F(RecipeCheckRun, AFailedCompletionEndsTheCheck) {
  // An HTTP 500 from the provider must surface as an error. Turning it into an "unknown" verdict
  // would make an outage look like a judge that could not decide.
  standin_.queue({.path = "", .status = 500, .body = R"({"error":{"message":"boom"}})"});
  auto out = run_check({.rule = "tests pass", .artifact = "ok", .source = {}, .judge = true});
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace orv::cli::recipe
