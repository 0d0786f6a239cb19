// Reading form fields in both JSON forms, and inside an enclosing request
// read straight from text as standard input gives it.
#include "records/form_field.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::Case;
using testing::expect_outcomes;
using testing::fails;
using testing::outcome;
using testing::past;
using testing::read_both;
using testing::reads;

// Stands in for the enclosing request: a list of fields under "fields".
struct Request {
  static constexpr std::string_view kName = "Request";
  std::string url;
  // A data member cannot share its name with the fields() method, so the list has another name
  // here while its JSON key stays "fields".
  std::vector<FormField> fields_list;
  void fields(auto& f) {
    f("url", url);
    f("fields", fields_list);
  }
};

// Only `id` is required, so an object holding just that must equal a FormField whose other nine
// members keep their initial values.
TEST(FormFieldRecord, Defaults) {
  const auto field = read_both<FormField>(R"({"id":"email"})");
  FormField want;
  want.id = "email";
  EXPECT_EQ(field, want);
  const auto full = read_both<FormField>(
      R"({"id":"c","label":"Country","type":"select","required":true,"options":["NL","BE"],"multiline":false})");
  EXPECT_EQ(full.options, (std::vector<std::string>{"NL", "BE"}));
  EXPECT_TRUE(full.required);
  // The array form may stop early too: two items set `id` and `label`, and the remaining eight
  // fields keep their defaults.
  EXPECT_EQ(read_both<FormField>(R"(["f","Name"])").label, "Name");
}

TEST(FormFieldRecord, Errors) {
  const std::string twice = R"({"id":"a","label":"x","label":"y"})";
  // Ten items match the ten fields and the final 1 is the eleventh. The parsed form counts all
  // eleven, while the text form stops after the tenth and reports what follows as trailing
  // characters.
  const std::string eleven = R"(["a","","","","","",false,"",[],false,1])";
  expect_outcomes<FormField>({
      fails(R"({"id":"a","options":"NL"})", "invalid type: string \"NL\", expected a sequence",
            R"("NL")"),
      fails(R"({"id":"a","options":["NL",1]})", "invalid type: integer `1`, expected a string",
            ",1"),
      fails(R"({"id":"a","required":"yes"})", "invalid type: string \"yes\", expected a boolean",
            R"("yes")"),
      fails(R"({"label":"x"})", "missing field `id`", R"({"label":"x"})"),
      fails("[]", "invalid length 0, expected struct FormField with 10 elements", "[]"),
      Case{eleven, "invalid length 11, expected fewer elements in array",
           "trailing characters" + past(eleven, "false,1")},
      // Standard input: a key given twice fails; a parsed request keeps the last.
      Case{twice, "<ok>", "duplicate field `label`" + past(twice, R"("label":"x","label")")},
      reads(R"({"id":"a","value":"v","autocomplete":"email","placeholder":"you@x","name":"n"})"),
  });
}

TEST(FormFieldRecord, InsideARequestReadFromText) {
  const std::string text =
      "{\n"
      "  \"url\": \"https://example.test/form\",\n"
      "  \"fields\": [\n"
      "    {\"id\": \"a\", \"label\": \"A\"},\n"
      "    {\"label\": \"B\"}\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(outcome(config::json_record::read_text<Request>(text)),
            "missing field `id` at line 5 column 18");
  const std::string twice = "{\"fields\": [\n  {\"id\": \"a\",\n   \"id\": \"b\"}]}";
  // Column 7 is the closing quote of the second "id", so the repeat is reported at the key and not
  // at its value.
  EXPECT_EQ(outcome(config::json_record::read_text<Request>(twice)),
            "duplicate field `id` at line 3 column 7");
  // Object and array items may mix in one list, and `no_llm`, a key Request does not list, is
  // skipped.
  auto good = config::json_record::read_text<Request>(
      R"({"fields": [{"id": "a"}, ["b", "B"]], "url": "u", "no_llm": true})");
  ASSERT_TRUE(good.has_value()) << good.error().message();
  ASSERT_EQ(good->fields_list.size(), 2u);
  EXPECT_EQ(good->fields_list[1].label, "B");
}

TEST(FormFieldRecord, RoundTrip) {
  // Each member has a value other than its default, so a field dropped on the way out or back
  // would show.
  testing::expect_round_trip(FormField{"q", "Question", "q", "text", "off", "Ask", true, "hi",
                                       {"a", "b"}, true});
  // The opposite case: empty strings, an empty list and false must survive as well.
  FormField only;
  only.id = "only";
  testing::expect_round_trip(only);
}

}  // namespace
}  // namespace orv::records
