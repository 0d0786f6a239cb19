/*
 * Pins down what the judge is sent and which of its answers are accepted. Most tests walk a table
 * of inputs with the wanted result, where an absent verdict stands for an unreadable answer, and
 * print the failing input. The strict reader is tested on bare JSON, the answer reader on JSON
 * surrounded by prose. The prompt, the user message and both forms of the report are compared with
 * literal text, so a deliberate change of wording or keys has to be made here as well.
 */
#include "memory/contradiction_verdict.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::memory::contradictions {
namespace {

// Takes `contradiction` first so that the common case is short, unlike the struct, which starts
// with `kind`. Four of the arguments are optional strings, so their order is easy to mix up: slot,
// import value, native value, kind.
JudgeVerdict verdict(bool contradiction, std::optional<std::string> slot = std::nullopt,
                     std::optional<std::string> import_value = std::nullopt,
                     std::optional<std::string> native_value = std::nullopt,
                     std::optional<std::string> kind = std::nullopt) {
  // Designated initializers must follow the declaration order of the struct, hence `kind` first.
  return JudgeVerdict{.kind = std::move(kind),
                      .contradiction = contradiction,
                      .slot = std::move(slot),
                      .import_value = std::move(import_value),
                      .native_value = std::move(native_value)};
}

// `levels` nested arrays around 1.
std::string nested_arrays(int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// Compares whole verdicts, so a text landing in the wrong field fails as surely as a refused one.
// The accepted "Supersession " keeps its trailing space: evening it out is left to
// is_supersession.
TEST(ReadVerdict, ReadsOneStrictObject) {
  struct Case {
    std::string text;
    std::optional<JudgeVerdict> want;
  };
  // The accepted cases come first. The refused ones cover, in turn, a `contradiction` that is
  // missing or no boolean, repeated keys, text fields of a wrong type, text after the object, an
  // outermost value that is no object, and cut off or malformed JSON.
  const Case cases[] = {
      {R"({"contradiction": false})", verdict(false)},
      {R"({"contradiction":true,"slot":"vendor","import_value":"Acme","native_value":"Globex","kind":"Supersession "})",
       verdict(true, "vendor", "Acme", "Globex", "Supersession ")},
      {" \n\t{\"contradiction\":true} \n", verdict(true)},
      {R"({"contradiction":true,"slot":null,"kind":null,"import_value":null,"native_value":null})", verdict(true)},
      // Keys other than the five are skipped whatever they hold, even a
      // nested object using the known names.
      {R"({"score":13,"notes":[1,"x",{"slot":2}],"meta":{"contradiction":"no","slot":[]},"flag":null,"contradiction":true,"extra":false})",
       verdict(true)},
      {R"({"Contradiction":"yes","contradiction":false})", verdict(false)},
      // Unreadable.
      {R"({"contradiction":"true"})", std::nullopt},
      {R"({"contradiction":1})", std::nullopt},
      {R"({"contradiction":null})", std::nullopt},
      {R"({"slot":"vendor"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"contradiction":true,"slot":"a","slot":"b"})", std::nullopt},
      {R"({"contradiction":true,"contradiction":true})", std::nullopt},
      {R"({"contradiction":true,"kind":null,"kind":null})", std::nullopt},
      {R"({"contradiction":true,"import_value":13})", std::nullopt},
      {R"({"contradiction":true,"native_value":13.5})", std::nullopt},
      {R"({"contradiction":true,"kind":true})", std::nullopt},
      {R"({"contradiction":true,"slot":{"name":"x"}})", std::nullopt},
      {R"({"contradiction":true,"slot":["x"]})", std::nullopt},
      {R"({"contradiction":true} {"contradiction":false})", std::nullopt},
      {R"({"contradiction":true} x)", std::nullopt},
      {R"([{"contradiction":true}])", std::nullopt},
      {R"("contradiction")", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {R"({"contradiction":true)", std::nullopt},
      {R"({"contradiction":true,})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_verdict(c.text), c.want) << c.text;
}

TEST(ReadVerdict, NestsAtMost128Deep) {
  // The object is the first level, so 127 arrays inside it reach 128.
  EXPECT_EQ(read_verdict(R"({"contradiction":true,"x":)" + nested_arrays(127) + "}"), verdict(true));
  // One array more makes 129 levels. The JSON is well formed and the key unknown, so only the
  // depth limit can refuse it.
  EXPECT_EQ(read_verdict(R"({"contradiction":true,"x":)" + nested_arrays(128) + "}"), std::nullopt);
}

// Covers what lies between an answer and the strict reader: the choice of the stretch to read.
TEST(ReadAnswer, CutsFromTheFirstBraceToTheLast) {
  struct Case {
    std::string answer;
    std::optional<JudgeVerdict> want;
  };
  // In "} before {" the last closing brace stands ahead of the first opening one, so there is no
  // stretch to read. In the final case the stretch runs from the first object through " then " to
  // the second, and is refused although each object alone would read.
  const Case cases[] = {
      {"Here is my verdict:\n```json\n{\"contradiction\": true, \"slot\": \"price\"}\n```\nDone.",
       verdict(true, "price")},
      {"{\"contradiction\": false}", verdict(false)},
      {"no object at all", std::nullopt},
      {"} before {", std::nullopt},
      {"{\"contradiction\": true", std::nullopt},
      {"first {\"contradiction\":true} then {\"contradiction\":false}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_answer(c.answer), c.want) << c.answer;
}

// Each condition fails alone at least once: the right kind without a contradiction, and a
// contradiction with another kind or none.
TEST(IsSupersession, NeedsAContradictionAndTheKind) {
  struct Case {
    bool contradiction;
    std::optional<std::string> kind;
    bool want;
  };
  // "supersessions" shows that the whole word is compared and not just its beginning.
  const Case cases[] = {
      {true, "supersession", true}, {true, "  Supersession\t", true}, {false, "supersession", false},
      {true, "contradiction", false}, {true, std::nullopt, false},   {true, "supersessions", false},
  };
  for (const auto& c : cases) {
    // value_or is needed for the message, since an absent kind has no text to print.
    EXPECT_EQ(is_supersession(verdict(c.contradiction, std::nullopt, std::nullopt, std::nullopt, c.kind)), c.want)
        << c.kind.value_or("<none>") << " " << c.contradiction;
  }
}

TEST(JudgeSystemPrompt, IsTheFixedText) {
  const std::string_view prompt = judge_system_prompt();
  // Counts bytes, not characters: the dash in the prompt takes three in UTF-8. Any edit that
  // changes the length fails here, even where none of the phrases below is touched.
  EXPECT_EQ(prompt.size(), 1830u);
  EXPECT_TRUE(prompt.starts_with(
      "You judge whether two memory statements CONTRADICT each other: both assert a value for the SAME "
      "specific fact slot (an entity name, a date, a count, a decision, a preference) with INCOMPATIBLE "
      "values."));
  EXPECT_TRUE(prompt.ends_with("Be conservative: when unsure, contradiction=false."));
  // Several of these phrases run across the joins between the prompt's string pieces, so a space
  // lost at such a join is noticed.
  for (std::string_view line : {
           "Topical overlap is NOT contradiction.",
           "Complementary or additional detail is NOT contradiction.",
           "Different aspects of the same subject are NOT contradiction.",
           "Reply with ONLY a JSON object, no prose:",
           "\"<short slot name>\"",
           "\"<value in statement A>\"",
           "\"<value in statement B>\"",
           "Each statement carries the date it was RECORDED \xE2\x80\x94 use it.",
           "13 URLs then 33 URLs",
           "1523 tests passing then 1644",
           "v3 then v4",
           "PLANNED then COMPLETE, broken then fixed",
           "The later one wins and the user is not asked.",
           "A number is not automatically a measurement:",
           "When the dates are unknown or equal, prefer contradiction.",
       }) {
    EXPECT_NE(prompt.find(line), std::string_view::npos) << line;
  }
}

// The first pair has white space around the date and the text of side A, which must be gone from
// the message, while the blank line between the statements must remain.
TEST(JudgeUserMessage, WritesFiveLines) {
  EXPECT_EQ(judge_user_message({"import:chatgpt", "  2024-01-05 10:00:00 ", "  The vendor is Acme.\n"},
                               {"web", "2024-03-01 09:30:00", "The vendor is Globex."}),
            "Statement A (from import:chatgpt, recorded 2024-01-05 10:00:00):\n"
            "The vendor is Acme.\n"
            "\n"
            "Statement B (from web, recorded 2024-03-01 09:30:00):\n"
            "The vendor is Globex.");
  // An absent date and one made of spaces must give the same words, as must an empty scope on
  // either side.
  EXPECT_EQ(judge_user_message({"", std::nullopt, "a"}, {"", "  ", "b"}),
            "Statement A (from memory, recording date unknown):\na\n\n"
            "Statement B (from memory, recording date unknown):\nb");
}

TEST(ContradictionReport, HasTwoJsonForms) {
  // Each counter gets a different number, so two fields swapped in the output would show.
  // scanned_through is left unset to check that it is written as null and not left out.
  ContradictionReport report;
  report.import_chunks = 1;
  report.candidate_pairs = 2;
  report.judged = 3;
  report.contradictions_found = 4;
  report.superseded = 5;
  report.filtered = 6;
  report.skipped_already_judged = 7;
  report.queued_candidates = 8;
  report.pairs_skipped_by_watermark = 9;
  report.queue_capped = true;
  report.scanned_from = "2024-01-01 00:00:00";
  report.judge_errors = 10;
  EXPECT_EQ(report_json_text(report),
            R"({"import_chunks":1,"candidate_pairs":2,"judged":3,"contradictions_found":4,"superseded":5,)"
            R"("filtered":6,"skipped_already_judged":7,"queued_candidates":8,"pairs_skipped_by_watermark":9,)"
            R"("queue_capped":true,"scanned_from":"2024-01-01 00:00:00","scanned_through":null,"judge_errors":10})");

  // The added key sorts ahead of the others, which shows both that the value can be extended and
  // that its keys are sorted, not kept in the order of insertion.
  nlohmann::json value = report_json(report);
  value["added"] = "x";
  EXPECT_EQ(value.dump(),
            R"({"added":"x","candidate_pairs":2,"contradictions_found":4,"filtered":6,"import_chunks":1,)"
            R"("judge_errors":10,"judged":3,"pairs_skipped_by_watermark":9,"queue_capped":true,)"
            R"("queued_candidates":8,"scanned_from":"2024-01-01 00:00:00","scanned_through":null,)"
            R"("skipped_already_judged":7,"superseded":5})");
}

}  // namespace
}  // namespace orv::memory::contradictions
