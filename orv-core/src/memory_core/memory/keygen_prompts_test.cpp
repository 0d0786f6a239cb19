// The switches, prompt texts and answer readers of question key generation.
#include "memory/keygen_prompts.h"

#include <gtest/gtest.h>

#include <set>

#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::memory::keygen {
namespace {

using nlohmann::json;
using orv::testing::ScopedEnv;

// A null value stands for the variable being unset. The rows with other case or a leading space
// are near misses of the off words and must leave generation on.
TEST(KeygenSwitches, EnabledOnlyOffForTheExactOffWords) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, true}, {"", true},       {"0", false},    {"no", false},
                        {"off", false},  {"false", false}, {"FALSE", true}, {"Off", true},
                        {" off", true},  {"1", true}};
  for (const auto& c : cases) {
    ScopedEnv env("ORV_KEYGEN_ENABLED", c.value);
    EXPECT_EQ(keygen_enabled(), c.on) << (c.value ? c.value : "<unset>");
  }
}

// One value goes into both variables, so a row shows where the two rules part: "0" falls back to
// 30 items per cycle but gives 1 question per fact, and "9" is taken as it is by the first and
// lowered to 8 by the second.
TEST(KeygenSwitches, CountsFollowTheirDefaultsAndBounds) {
  struct Case {
    const char* value;
    std::size_t max_per_cycle;
    std::size_t questions;
  };
  // "+12" parses as 12, which the question count then lowers to 8. " 12" and "12 " give the
  // defaults because the value is not trimmed, and "-3" counts as unparsable, so it gives 5
  // questions and not the lower bound of 1.
  const Case cases[] = {
      {nullptr, 30, 5}, {"0", 30, 1},  {"+12", 12, 8},  {" 12", 30, 5},
      {"12 ", 30, 5},   {"-3", 30, 5}, {"abc", 30, 5},  {"1", 1, 1},
      {"8", 8, 8},      {"9", 9, 8},   {"500", 500, 8},
  };
  for (const auto& c : cases) {
    ScopedEnv max("ORV_KEYGEN_MAX_PER_CYCLE", c.value);
    ScopedEnv per("ORV_KEYGEN_QUESTIONS_PER_FACT", c.value);
    const std::string shown = c.value ? c.value : "<unset>";
    EXPECT_EQ(max_per_cycle(), c.max_per_cycle) << shown;
    EXPECT_EQ(questions_per_fact(), c.questions) << shown;
  }
}

// The cleaning steps are tried alone and combined, down to texts that leave nothing behind.
TEST(KeygenPrompts, CleanFactTextKeepsOnlyTheFact) {
  const std::string long_ascii(400, 'a');
  std::string wide;  // 300 two-byte characters: 600 bytes, not cut
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  // The last character is dropped here, so this input and `wide` give the same output.
  std::string wider = wide + "\xC3\xA9";  // 301 characters
  struct Case {
    std::string in;
    std::string out;
  };
  // The first row loses two bullets, the tag and the outer spaces. The second is cut at its first
  // "|" only, so "source.md |" stays. "no | [X] tag first" shows that the prefix need not be a
  // date. "-no bullet" keeps its dash because no space follows it, and "[unclosed tag" is kept
  // because there is no closing bracket.
  const Case cases[] = {
      {"  - - [PREF] likes tea  ", "likes tea"},
      {"2026-01-02 | source.md | likes tea", "source.md | likes tea"},
      {"- 2026-01-02 |   [DONE] shipped it", "shipped it"},
      {"[unclosed tag", "[unclosed tag"},
      {"no | [X] tag first", "tag first"},
      {"-no bullet", "-no bullet"},
      {"date | [tag]", ""},
      {"[tag]   ", ""},
      {long_ascii, std::string(300, 'a') + "…"},
      {std::string(300, 'b'), std::string(300, 'b')},
      {wide, wide + "…"},
      {wider, wide + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_fact_text(c.in), c.out) << c.in;
}

TEST(KeygenPrompts, UserTextsNumberTheItems) {
  // Line breaks and runs of spaces inside a fact shrink to one space; otherwise a fact could
  // spread over several lines and break the numbering that the answer refers to.
  EXPECT_EQ(
      build_questions_prompt({{"a", "- [PREF] likes\n\n  green   tea"}, {"b", "x | owns a cat"}}),
      "Generate retrieval questions for each fact:\n\n"
      "FACT 1: likes green tea\n"
      "FACT 2: owns a cat\n"
      "\nJSON array only.");
  // The source name goes in as it is: its own quotes are not escaped, so they stand inside the
  // quotes of the prompt line.
  EXPECT_EQ(build_passages_prompt({{"c", "The lease ends\tin May.", "Lease \"2026\".pdf"}}),
            "Generate retrieval questions for each document passage:\n\n"
            "PASSAGE 1 (from \"Lease \"2026\".pdf\"): The lease ends in May.\n"
            "\nJSON array only.");
}

TEST(KeygenPrompts, SystemTextsHaveTheirFixedForms) {
  // The sizes are in bytes, so a character outside ASCII counts more than once. An edit that
  // changes the length of either text has to change the number here too.
  EXPECT_EQ(tag_system_prompt().size(), 582u);
  EXPECT_EQ(regen_system_prompt().size(), 733u);
  EXPECT_TRUE(
      tag_system_prompt().starts_with("You classify stored memory facts into category tags."));
  EXPECT_EQ(tag_system_prompt().find("DIGEST"), std::string_view::npos);
  EXPECT_FALSE(tag_system_prompt().ends_with("\n"));
  EXPECT_TRUE(fact_system_prompt().starts_with(
      "You generate retrieval keys for a personal-memory system."));
  EXPECT_TRUE(
      document_system_prompt().starts_with("You generate retrieval keys for passages from "
                                           "documents a person has saved (contracts, specs, notes, "
                                           "reports)."));
  EXPECT_NE(
      document_system_prompt().find(
          "Output STRICT JSON only — an array, one object per passage, no prose, no code fences:"),
      std::string_view::npos);
  EXPECT_NE(fact_system_prompt().find("Keep each under 12 words, no preamble."),
            std::string_view::npos);
  // The example arrays must themselves read as an answer shape.
  for (auto prompt : {fact_system_prompt(), document_system_prompt(), regen_system_prompt()})
    EXPECT_NE(prompt.find(R"([{"fact": 1, "questions": [)"), std::string_view::npos);
}

// The fact value is pasted into the JSON text unquoted, so a row can choose its JSON type as well
// as its value. Both readers get the same element and must agree.
TEST(KeygenAnswers, OnlyItemNumbersInRangeSurvive) {
  struct Case {
    const char* fact;
    bool kept;
  };
  // With three items, 1 and 3 are the outer numbers that pass. 2.0 fails although it equals a
  // whole number, because JSON parsing makes it a floating-point value, and "2" in quotes is a
  // string.
  const Case cases[] = {{"0", false},    {"1", true},    {"3", true},    {"4", false},
                        {"-1", false},   {"1.5", false}, {"2.0", false}, {"\"2\"", false},
                        {"null", false}, {"true", false}};
  for (const auto& c : cases) {
    const std::string element =
        std::string(R"({"fact":)") + c.fact + R"(,"questions":["where is it?"]})";
    const auto structured = parse_structured_keys(json::parse("{\"facts\":[" + element + "]}"), 3);
    const auto plain = parse_key_questions("[" + element + "]", 3);
    EXPECT_EQ(structured.size(), c.kept ? 1u : 0u) << c.fact;
    EXPECT_EQ(plain, structured) << c.fact;
  }
  // The answer counts from 1 and the result from 0, so fact 3 comes back as index 2.
  EXPECT_EQ(parse_structured_keys(json::parse(R"({"facts":[{"fact":3,"questions":["abc"]}]})"), 3),
            (std::vector<FactQuestions>{{2, {"abc"}}}));
}

TEST(KeygenAnswers, QuestionsAreTrimmedDeduplicatedAndCapped) {
  const std::string long_q(201, 'q');
  // In the first entry the second question repeats the first, "ab" is two bytes with or without
  // its spaces, 7 is no string and the 201 q's are one byte too long. The 200 w's just fit. With
  // "one" and "two" the default limit of five is reached, so "three" and "four" are left out.
  const json value =
      json::parse(R"({"facts":[
      {"fact":2,"questions":["  Where do I live?  ","where do i live?","ab"," ab ","abc",7,")" +
                  long_q + R"(",")" + std::string(200, 'w') + R"(","one","two","three","four"]},
      {"fact":1,"questions":[]},
      {"fact":1},
      {"fact":1,"questions":"not a list"},
      {"fact":2,"questions":["again?"]}]})");
  // Both remaining entries are about item 2. Entries for the same item are not merged, so a caller
  // must cope with an index that occurs twice.
  const auto entries = parse_structured_keys(value, 2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0],
            (FactQuestions{1, {"Where do I live?", "abc", std::string(200, 'w'), "one", "two"}}));
  EXPECT_EQ(entries[1], (FactQuestions{1, {"again?"}}));

  // The limit counts the questions kept, not those read: "abc" is fifth in the answer but the
  // second to pass.
  ScopedEnv per("ORV_KEYGEN_QUESTIONS_PER_FACT", "2");
  EXPECT_EQ(parse_structured_keys(value, 2)[0].questions,
            (std::vector<std::string>{"Where do I live?", "abc"}));
}

// `seen` is both input and output, so a caller can pass one set through several calls and drop
// repeats across them.
TEST(KeygenAnswers, DropRepeatedQuestionsByLowerCasedText) {
  const struct {
    std::vector<std::string> questions;
    std::set<std::string> seen;
    std::vector<std::string> kept;
    std::set<std::string> seen_after;
  } cases[] = {
      {{"Where do I live?", "where do I LIVE?", "Which tea?"},
       {},
       {"Where do I live?", "Which tea?"},
       {"where do i live?", "which tea?"}},
      // Already in the caller's set: removed though it occurs once.
      {{"Which Tea?", "What bike?"}, {"which tea?"}, {"What bike?"}, {"which tea?", "what bike?"}},
      // Unicode letters are lower-cased too; white space is not trimmed.
      {{"ÉTÉ?", "été?", " été?"}, {}, {"ÉTÉ?", " été?"}, {"été?", " été?"}},
      {{}, {"x"}, {}, {"x"}},
  };
  for (const auto& c : cases) {
    // The call adds to the set, so it works on a copy and the constant table stays as written.
    std::set<std::string> seen = c.seen;
    EXPECT_EQ(drop_repeated_questions(c.questions, seen), c.kept) << c.questions.size();
    EXPECT_EQ(seen, c.seen_after);
  }
}

// The third value is a bare array, a form the plain reader accepts; the structured reader wants an
// object around it.
TEST(KeygenAnswers, StructuredValuesWithoutAFactsArrayGiveNothing) {
  for (const char* text :
       {R"({})", R"({"facts":{"fact":1}})", R"([{"fact":1,"questions":["abc"]}])", "null"})
    EXPECT_TRUE(parse_structured_keys(json::parse(text), 1).empty()) << text;
}

TEST(KeygenAnswers, PlainAnswersAreReadLeniently) {
  // The array is found between the prose and the code fence, so the model need not keep to the
  // bare format.
  const std::string fenced =
      "Sure! Here are the keys:\n```json\n[{\"fact\": 1, \"questions\": [\"what tea do I like?\", "
      "\"green "
      "tea\"]}]\n```\nHope this helps.";
  EXPECT_EQ(parse_key_questions(fenced, 1),
            (std::vector<FactQuestions>{{0, {"what tea do I like?", "green tea"}}}));
  // A reply cut off mid-way keeps its complete objects.
  ::testing::internal::CaptureStderr();
  // The second object breaks off inside a string. Its number is in range for two items, so it is
  // missing only because it is incomplete.
  const auto cut =
      parse_key_questions(R"([{"fact":1,"questions":["abc?"]},{"fact":2,"questions":["de)", 2);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cut, (std::vector<FactQuestions>{{0, {"abc?"}}}));
  for (const char* text : {"", "I cannot help with that.", "{\"facts\": 3}"})
    EXPECT_TRUE(parse_key_questions(text, 1).empty()) << text;
}

TEST(KeygenAnswers, TagAssignmentsNeedAKnownTagAndAFactInRange) {
  struct Case {
    const char* element;
    std::optional<TagAssignment> out;
  };
  // " pref " passes after trimming and upper-casing, but "DEAD END" is not turned into DEAD_END.
  // With two facts, 3 is out of range, and 1.0 is refused for its type just as in the question
  // readers.
  const Case cases[] = {
      {R"({"fact":1,"tag":" pref "})", TagAssignment{0, "PREF"}},
      {R"({"fact":2,"tag":"DIGEST"})", TagAssignment{1, "DIGEST"}},
      {R"({"fact":2,"tag":"dead_end"})", TagAssignment{1, "DEAD_END"}},
      {R"({"fact":1,"tag":"HOBBY"})", std::nullopt},
      {R"({"fact":1,"tag":"DEAD END"})", std::nullopt},
      {R"({"fact":1,"tag":5})", std::nullopt},
      {R"({"fact":1})", std::nullopt},
      {R"({"fact":0,"tag":"PREF"})", std::nullopt},
      {R"({"fact":3,"tag":"PREF"})", std::nullopt},
      {R"({"fact":-1,"tag":"PREF"})", std::nullopt},
      {R"({"fact":1.0,"tag":"PREF"})", std::nullopt},
      {R"({"fact":"1","tag":"PREF"})", std::nullopt},
      {R"("PREF")", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_tag_assignment(json::parse(c.element), 2), c.out) << c.element;
  // This proves that the listed tags are accepted; that an unlisted one is refused rests on the
  // "HOBBY" row above.
  for (const std::string_view tag :
       {"DONE", "PREF", "ISSUE", "GOTCHA", "METRIC", "DIGEST", "PLANNED", "PATTERN", "EXAMPLE",
        "DECISION", "DEAD_END", "RESEARCH", "IDENTITY", "DEPENDENCY"})
    EXPECT_TRUE(is_known_tag(tag)) << tag;
}

TEST(KeygenAnswers, PlainTagAnswersLoseTheirFences) {
  // Both tags belong to fact 1 and both come back in answer order, so choosing between them is
  // left to the caller. Fact 9 is dropped because the call is about one fact.
  const std::vector<TagAssignment> both = {{0, "PREF"}, {0, "DONE"}};
  const std::string body =
      R"({"facts":[{"fact":1,"tag":"pref"},{"fact":1,"tag":"DONE"},{"fact":9,"tag":"DONE"}]})";
  // The last form has no line breaks around its fences and two closing fences in a row, so
  // stripping cannot stop after one.
  for (const std::string& text : {body, "  ```json\n" + body + "\n```  ", "```" + body + "``````"})
    EXPECT_EQ(tag_assignments_from_text(text, 1), both) << text;
  // Unlike the question reader, this one does not search for JSON inside prose, and a bare array
  // gives nothing because it has no "facts" member.
  for (const char* text : {"", "Here you go: {\"facts\":[]}", "{\"facts\":\"none\"}",
                           "[{\"fact\":1,\"tag\":\"PREF\"}]"})
    EXPECT_TRUE(tag_assignments_from_text(text, 1).empty()) << text;
}

}  // namespace
}  // namespace orv::memory::keygen
