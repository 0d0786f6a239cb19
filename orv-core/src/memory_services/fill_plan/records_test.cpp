// The fill plan's request reading and the two JSON forms of its answer.
#include "fill_plan/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "util/json_instances.h"

namespace orv::memory::fill_plan {
namespace {

using nlohmann::json;

// Checks reading a request and writing an answer in both JSON forms. The request cases run through
// the text reader and the parsed-value reader alike, then cover the points where the two differ,
// such as a key given twice. The answer cases share one sample and compare whole strings, so a
// change in key order, or an absent key written as null, fails them.
TEST(FillRequestRecord, DefaultsExtraKeysAndRefusals) {
  const std::string only_url = R"({"url":"https://example.com/form"})";
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the list in the loop needs one common type.
  for (auto read :
       {+[](const std::string& t) { return read_fill_request_text(t); },
        +[](const std::string& t) { return read_fill_request(json::parse(t)); }}) {
    auto r = read(only_url);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, (FillRequest{"https://example.com/form", "", {}, false, false}));

    // Unknown keys appear at both levels, "mode" in the request and "colour" in a field, and
    // neither may fail the read.
    auto extra = read(R"({"url":"u","mode":"fast","title":"T","no_llm":true,)"
                      R"("fields":[{"id":"email","label":"E-mail","colour":"red"}],)"
                      R"("learn_back_only":true})");
    ASSERT_TRUE(extra) << extra.error().chain();
    EXPECT_EQ(extra->title, "T");
    EXPECT_TRUE(extra->no_llm);
    EXPECT_TRUE(extra->learn_back_only);
    ASSERT_EQ(extra->form_fields.size(), 1u);
    EXPECT_EQ(extra->form_fields[0].label, "E-mail");
    EXPECT_EQ(extra->form_fields[0].value, "");

    // A null is not the same as an absent key: "value" may be left out of a field, but giving it
    // as null refuses the whole request. One bad field is enough to do so, even after a good one.
    for (const std::string& bad :
         {std::string(R"({"title":"no url"})"),
          std::string(R"({"url":"u","fields":[{"id":"a"},{"label":"no id"}]})"),
          std::string(R"({"url":"u","fields":[{"id":"a"},{"id":"b","options":"x"}]})"),
          std::string(R"({"url":"u","fields":[{"id":"a","value":null}]})"),
          std::string(R"({"url":null})"), std::string(R"({"url":5})")})
      EXPECT_FALSE(read(bad)) << bad;
  }
  // rfind with position 0 can only match at the start, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(
      read_fill_request_text(R"({"title":"x"})").error().message().rfind("missing field `url`", 0),
      0u);
  EXPECT_NE(read_fill_request_text(R"({"url":"u","fields":[{"label":"x"}]})")
                .error()
                .message()
                .find("missing field `id`"),
            std::string::npos);
  // Twice in the text is refused; a parsed payload already kept the last.
  const std::string twice = R"({"url":"a","url":"b"})";
  EXPECT_NE(read_fill_request_text(twice).error().message().find("duplicate field `url`"),
            std::string::npos);
  EXPECT_EQ(read_fill_request(json::parse(twice))->url, "b");
}

TEST(FillRequestRecord, TextReaderTakesOneObjectAndWhiteSpaceOnly) {
  EXPECT_TRUE(read_fill_request_text(" {\"url\":\"u\"}\n\t "));
  // A second object, a stray word and a trailing comma each follow a complete object, so a reader
  // that stopped at the closing brace would accept all three.
  for (const char* bad : {R"({"url":"u"} {"url":"v"})", R"({"url":"u"} x)", R"({"url":"u"},)"})
    EXPECT_FALSE(read_fill_request_text(bad)) << bad;
}

FillPlanAnswer sample_answer() {
  FillPlanAnswer answer;
  answer.ok = true;
  answer.page_key = "example.com/signup";
  answer.host = "example.com";
  answer.asked_llm = 2;
  answer.llm_note = "memory pass unavailable: timed out";
  // The three proposals carry both optional keys, only source_id, and neither, so one sample
  // covers each way of leaving them out.
  answer.proposals.push_back({"email", "me@example.com", 0.9, "memory", "c1", "fact"});
  answer.proposals.push_back({"name", "Me", 0.95, "page", "c2", std::nullopt});
  answer.proposals.push_back({"bio", "Hi", 0.5, "draft", std::nullopt, std::nullopt});
  return answer;
}

TEST(FillPlanAnswerJson, TextFormKeepsDeclaredOrderAndLeavesOutAbsentKeys) {
  EXPECT_EQ(sample_answer().to_json(),
            R"({"ok":true,"page_key":"example.com/signup","host":"example.com",)"
            R"("proposals":[{"id":"email","value":"me@example.com","confidence":0.9,)"
            R"("kind":"memory","source_id":"c1","source":"fact"},)"
            R"({"id":"name","value":"Me","confidence":0.95,"kind":"page","source_id":"c2"},)"
            R"({"id":"bio","value":"Hi","confidence":0.5,"kind":"draft"}],)"
            R"("asked_llm":2,"llm_note":"memory pass unavailable: timed out"})");

  FillPlanAnswer refused;
  refused.llm_note = "not an http(s) page";
  EXPECT_EQ(refused.to_json(),
            R"({"ok":false,"page_key":"","host":"","proposals":[],"asked_llm":0,)"
            R"("llm_note":"not an http(s) page"})");
  refused.llm_note.reset();
  EXPECT_EQ(refused.to_json(),
            R"({"ok":false,"page_key":"","host":"","proposals":[],"asked_llm":0})");
}

TEST(FillPlanAnswerJson, NonFiniteConfidenceIsNull) {
  for (double c :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    FieldProposal p{"f", "v", c, "k", std::nullopt, std::nullopt};
    EXPECT_EQ(p.to_json(), R"({"id":"f","value":"v","confidence":null,"kind":"k"})");
    // The value form is checked for a stored null, not by its dumped text, since a dump shows null
    // for a non-finite number too.
    EXPECT_TRUE((*p.to_value())["confidence"].is_null());
  }
}

TEST(FillPlanAnswerJson, ValueFormHasTheSameKeysAndValuesInSortedOrder) {
  FillPlanAnswer answer = sample_answer();
  auto value = answer.to_value();
  ASSERT_TRUE(value);
  // Parsing the text form into json sorts its keys, so equal dumps mean that the two forms differ
  // in order only.
  EXPECT_EQ(value->dump(), json::parse(answer.to_json()).dump());
  EXPECT_EQ(value->dump(),
            R"({"asked_llm":2,"host":"example.com","llm_note":"memory pass unavailable: timed out",)"
            R"("ok":true,"page_key":"example.com/signup","proposals":[)"
            R"({"confidence":0.9,"id":"email","kind":"memory","source":"fact",)"
            R"("source_id":"c1","value":"me@example.com"},)"
            R"({"confidence":0.95,"id":"name","kind":"page","source_id":"c2","value":"Me"},)"
            R"({"confidence":0.5,"id":"bio","kind":"draft","value":"Hi"}]})");

  // Without a note the key disappears, while an empty list of proposals stays as an empty array.
  answer.llm_note.reset();
  answer.proposals.clear();
  value = answer.to_value();
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->contains("llm_note"));
  EXPECT_EQ((*value)["proposals"], json::array());
}

TEST(FillPlanAnswerJson, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  FillPlanAnswer answer;
  answer.ok = true;
  // The byte 0xFF never occurs in UTF-8. The literal is split before "b" because b is a hex digit
  // and would otherwise be read as part of the escape.
  answer.proposals.push_back({"f", "a\xff" "b", 1.0, "memory", std::nullopt, std::nullopt});
  const std::string text = answer.to_json();
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; the letters on both sides of
  // the bad byte must survive.
  EXPECT_NE(text.find("\"value\":\"a\xEF\xBF\xBD" "b\""), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::memory::fill_plan
