/*
 * Checks the template functions on tables of inputs and on one LLM pass with a fake in place of
 * the model. The expansion tests compare the two ways a string is filled: a whole-value reference,
 * which can turn into a number or boolean, and the text rule, which gives text. The LLM tests
 * first check how a template is recognised and how context and prompt are joined, then run
 * apply_llm_templates with an `ask` callback that records each prompt and returns a prepared
 * answer. Standard error is captured around those passes, so the progress lines can be compared
 * too.
 */
#include "workflow/templates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::workflow {
namespace {

using nlohmann::json;

// The template is nothing but the reference, so each text goes through whole_reference and then
// typed_value.
json expand_topic(const std::string& topic) {
  return expand_template(json("{{TOPIC}}"), Variables{{"TOPIC", topic}});
}

TEST(WorkflowTemplates, WholeValueReferenceIsTypedByTheFirstFormThatFits) {
  struct Case {
    std::string text;
    json expected;
  };
  // The rows sit at the borders between the forms: the largest 64-bit integer stays an integer,
  // twenty nines become a double, "1e400" overflows a double and stays text, and so do a leading
  // space and a hexadecimal prefix.
  const std::vector<Case> cases = {
      {"42", json(42)},
      {"007", json(7)},
      {"-5", json(-5)},
      {"+5", json(5)},
      {"9223372036854775807", json(std::int64_t{9223372036854775807})},
      {"99999999999999999999", json(1e20)},
      {"1.50", json(1.5)},
      {"1.0", json(1.0)},
      {"1e3", json(1000.0)},
      {"true", json(true)},
      {"false", json(false)},
      {"True", json("True")},
      {"NaN", json("NaN")},
      {"inf", json("inf")},
      {"1e400", json("1e400")},
      {"+", json("+")},
      {"-", json("-")},
      {" 42", json(" 42")},
      {"0x10", json("0x10")},
      {"", json("")},
  };
  for (const Case& c : cases) {
    const json got = expand_topic(c.text);
    EXPECT_EQ(got, c.expected) << "TOPIC=\"" << c.text << "\" gave " << got.dump();
    // nlohmann compares an integer and a floating-point number by value, so json(1) equals
    // json(1.0); the type has to be checked separately.
    EXPECT_EQ(got.type(), c.expected.type()) << c.text;
  }
  // Integers stay integers and decimals stay decimals in the written form.
  EXPECT_EQ(expand_topic("42").dump(), "42");
  // A whole double is written with ".0", which shows that "1.0" was not read as an integer.
  EXPECT_EQ(expand_topic("1.0").dump(), "1.0");
}

TEST(WorkflowTemplates, StringsWithOtherTextAreFilledAsText) {
  // "loop" holds a reference itself, to show that one pass does not expand what it inserts;
  // "größe" needs a pattern that knows Unicode letters.
  const Variables vars = {{"n", "7"}, {"a", "A"}, {"b", "B"}, {"loop", "{{n}}"}, {"größe", "XL"}};
  // `text` is what the plain text rule gives, where it differs.
  struct Case {
    std::string in;
    std::string out;
    // Left out when both rules agree; value_or below then falls back to `out`.
    std::optional<std::string> text = std::nullopt;
  };
  // "{{{a}}}" separates the rules: as a whole value its name is "{a}", while the text search finds
  // "{{a}}" one byte in and leaves the outer braces around the value.
  const std::vector<Case> cases = {
      {"id-{{n}}", "id-7"},
      {"{{a}}{{b}}", "{{a}}{{b}}", "AB"},  // one whole-value name "a}}{{b": unknown
      {"x{{a}}{{b}}", "xAB"},
      {"{{missing}}", "{{missing}}"},
      {"{{ a }}", "{{ a }}"},
      {"{{a}} {{missing}} {{a}}", "{{a}} {{missing}} {{a}}", "A {{missing}} A"},
      {"x {{a}} {{missing}}", "x A {{missing}}"},
      {"<{{loop}}>", "<{{n}}>"},  // inserted text is not searched again
      {"size {{größe}}", "size XL"},
      {"{{}}", "{{}}"},
      {"{a}", "{a}"},
      {"{{{a}}}", "{{{a}}}", "{A}"},  // whole value "{a}": unknown
      {"-{{{a}}}-", "-{A}-"},
  };
  for (const Case& c : cases) {
    const json got = expand_template(json(c.in), vars);
    // Stops the test here if the value was typed, because get<std::string>() throws on any other
    // type.
    ASSERT_TRUE(got.is_string()) << c.in;
    EXPECT_EQ(got.get<std::string>(), c.out) << c.in;
    EXPECT_EQ(substitute_vars(c.in, vars), c.text.value_or(c.out)) << "text rule of " << c.in;
  }
  // A whole-value reference holding a number in text form is not typed when
  // other text surrounds it.
  EXPECT_EQ(expand_template(json("{{n}}"), vars), json(7));
  EXPECT_EQ(expand_template(json("{{n}} "), vars), json("7 "));
  // Without variables nothing changes.
  EXPECT_EQ(expand_template(json("{{n}}"), Variables{}), json("{{n}}"));
}

TEST(WorkflowTemplates, ValuesAtAnyDepthAreExpandedButNeverMemberNames) {
  const Variables vars = {{"a", "1"}, {"s", "x"}};
  // nlohmann reads a braced list as an object when every element is a pair starting with a string,
  // else as an array. The value of "{{s}}" is therefore a five-element array, with an object as
  // its second element.
  const json in = {
      {"{{s}}", {"{{a}}", {{"k", "v-{{s}}"}, {"{{a}}", "{{a}}"}}, nullptr, 3, false}},
      {"n", 5},
      {"z", nullptr},
  };
  // The inner "{{a}}" member keeps its name while its value becomes the number 1; "v-{{s}}" has
  // other text and stays a string.
  const json expected = {
      {"{{s}}", {1, {{"k", "v-x"}, {"{{a}}", 1}}, nullptr, 3, false}},
      {"n", 5},
      {"z", nullptr},
  };
  EXPECT_EQ(expand_template(in, vars), expected);
  EXPECT_EQ(expand_template(json(2.5), vars), json(2.5));
}

TEST(WorkflowTemplates, LlmTemplateIsAWholeStringWithAPrompt) {
  EXPECT_EQ(llm_template_prompt("{{LLM:Summarise {{TOPIC}}}}"), "Summarise {{TOPIC}}");
  EXPECT_EQ(llm_template_prompt("{{LLM:a\nb}}"), "a\nb");
  // Nine bytes, less six for the opening and two for the closing, leave the single "}".
  EXPECT_EQ(llm_template_prompt("{{LLM:}}}"), "}");
  EXPECT_EQ(llm_template_prompt("{{LLM:}}"), std::nullopt);
  EXPECT_EQ(llm_template_prompt("see {{LLM:x}}"), std::nullopt);
  EXPECT_EQ(llm_template_prompt("{{LLM:x}} "), std::nullopt);
  EXPECT_EQ(llm_template_prompt("{{llm:x}}"), std::nullopt);
  // Expansion leaves an LLM template alone: its whole inside is no variable.
  const Variables vars = {{"TOPIC", "news"}};
  // Expansion sees the name "LLM:Summarise {{TOPIC}}", which no variable has, so the template
  // reaches the LLM pass unfilled; that pass fills TOPIC itself.
  EXPECT_EQ(expand_template(json("{{LLM:Summarise {{TOPIC}}}}"), vars),
            json("{{LLM:Summarise {{TOPIC}}}}"));
}

// Has just the three members that the llm_context template reads, so the test does not need the
// runner's own record.
struct FakeResult {
  std::string server;
  std::string tool;
  json result;
};

TEST(WorkflowTemplates, ContextListsEarlierResultsAndIsCutAt4000Bytes) {
  const std::vector<FakeResult> results = {{"s1", "t1", {{"a", 1}}}, {"s2", "t2", "text"}};
  EXPECT_EQ(llm_context(results), "s1::t1: {\"a\":1}\ns2::t2: \"text\"");
  EXPECT_EQ(llm_context(std::vector<FakeResult>{}), "");
  // A result that cannot be written (not UTF-8) gives nothing after the colon.
  EXPECT_EQ(llm_context_line("s", "t", json(std::string("\xff"))), "s::t: ");

  EXPECT_EQ(llm_full_prompt("", "Do it"),
            "Do it\n\nRespond with ONLY the requested content. No preamble.");
  EXPECT_EQ(llm_full_prompt("ctx", "Do it"),
            "Context from previous steps:\nctx\n\nDo it\n\nRespond with ONLY the requested "
            "content. No preamble.");
  // 3999 ASCII bytes then "é" (2 bytes): byte 4000 is inside the letter.
  const std::string context = std::string(3999, 'c') + "\xc3\xa9" + "tail";
  const std::string full = llm_full_prompt(context, "P");
  EXPECT_EQ(full, "Context from previous steps:\n" + std::string(3999, 'c') +
                      "\n\nP\n\nRespond with ONLY the requested content. No preamble.");
  // 4000 bytes fit whole and the 4001st is dropped, so both calls give the same text.
  const std::string exact = std::string(4000, 'c');
  EXPECT_EQ(llm_full_prompt(exact + "d", "P"), llm_full_prompt(exact, "P"));
}

TEST(WorkflowTemplates, LlmPassAsksForTopLevelTemplatesInNameOrder) {
  const Variables vars = {{"TOPIC", "news"}};
  // "b" is written before "a" on purpose: the prompts must arrive in name order, not in the order
  // written here. The members from "nested" on must not cause a call.
  json args = {
      {"b", "{{LLM:Summarise {{TOPIC}}}}"},
      {"a", "{{LLM:Title for {{TOPIC}} {{nope}}}}"},
      {"c", "{{LLM:Fallback {{TOPIC}}}}"},
      {"d", "{{LLM:Spaces}}"},
      {"nested", {{"x", "{{LLM:deep}}"}}},
      {"list", {"{{LLM:deep}}"}},
      {"empty", "{{LLM:}}"},
      {"inline", "see {{LLM:x}}"},
      {"n", 3},
  };
  // Copied before the pass, so the later comparison is with the original values.
  const json untouched = {{"nested", args["nested"]}, {"list", args["list"]},
                          {"empty", args["empty"]},   {"inline", args["inline"]},
                          {"n", 3}};
  std::vector<std::string> prompts;
  // The 80-byte cut for the log falls inside the two-byte letter, so the log shows 79 bytes while
  // the argument keeps the whole answer.
  const std::string long_answer = std::string(79, 'x') + "\xc3\xa9" + "rest";
  // Taken in call order, so they go to a, b, c and d; the empty third one forces the fallback for
  // c.
  const std::vector<std::string> answers = {long_answer, "Summary", "", "   "};
  const LlmAsk ask = [&](const std::string& prompt) {
    prompts.push_back(prompt);
    return answers[prompts.size() - 1];
  };

  ::testing::internal::CaptureStderr();
  apply_llm_templates(args, "s::t: 1", vars, ask);
  const std::string log = ::testing::internal::GetCapturedStderr();

  const std::string tail = "\n\nRespond with ONLY the requested content. No preamble.";
  const std::string head = "Context from previous steps:\ns::t: 1\n\n";
  // Must hold before the four prompts are indexed below.
  ASSERT_EQ(prompts.size(), 4u);
  // The unknown "{{nope}}" is sent to the LLM as written.
  EXPECT_EQ(prompts[0], head + "Title for news {{nope}}" + tail);
  EXPECT_EQ(prompts[1], head + "Summarise news" + tail);
  EXPECT_EQ(prompts[2], head + "Fallback news" + tail);
  EXPECT_EQ(prompts[3], head + "Spaces" + tail);

  EXPECT_EQ(args["a"], json(long_answer));  // inserted whole
  EXPECT_EQ(args["b"], json("Summary"));
  EXPECT_EQ(args["c"], json("Fallback news"));  // the prompt, without context
  EXPECT_EQ(args["d"], json("   "));           // white space is an answer
  for (auto it = untouched.begin(); it != untouched.end(); ++it) {
    EXPECT_EQ(args[it.key()], it.value()) << it.key();
  }

  EXPECT_NE(log.find("[Workflow] LLM generated a: " + std::string(79, 'x') + "...\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Workflow] LLM generated b: Summary...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Workflow] LLM unavailable for c \u2014 using prompt as fallback\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Workflow] LLM generated d:    ...\n"), std::string::npos) << log;
}

TEST(WorkflowTemplates, LlmPassWithoutContextAndOnNonObjects) {
  std::vector<std::string> prompts;
  const LlmAsk ask = [&](const std::string& prompt) {
    prompts.push_back(prompt);
    return std::string("ok");
  };
  json args = {{"m", "{{LLM:Hi}}"}};
  ::testing::internal::CaptureStderr();
  apply_llm_templates(args, "", {}, ask);
  json list = json::array({"{{LLM:Hi}}"});
  apply_llm_templates(list, "", {}, ask);
  ::testing::internal::GetCapturedStderr();
  // One prompt from two passes: the array returned before its template was looked at.
  ASSERT_EQ(prompts.size(), 1u);
  // With an empty context the heading is left out as well, not just its text.
  EXPECT_EQ(prompts[0], "Hi\n\nRespond with ONLY the requested content. No preamble.");
  EXPECT_EQ(args["m"], json("ok"));
  EXPECT_EQ(list, json::array({"{{LLM:Hi}}"}));
}

}  // namespace
}  // namespace orv::workflow
