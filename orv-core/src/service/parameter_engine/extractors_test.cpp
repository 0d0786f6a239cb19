// Tests of reading extractors.toml: both pattern forms, templates, options
// kept as JSON, and the refusal texts.
#include "parameter_engine/extractors.h"

#include <gtest/gtest.h>

namespace orv::parameter_engine {
namespace {

namespace tr = config::toml_record;

// Returns the reader's bare message, without the line and column that parse_extraction_config
// adds. The placeholder covers an unexpected success, where asking for the error would be
// undefined.
std::string error_of(std::string_view text) {
  auto r = tr::from_text<ExtractionConfig>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string("<no error>") : r.error().message;
}

TEST(ExtractorsRead, BothFormsTemplatesAndDefaults) {
  auto config = parse_extraction_config(R"(
version = 2
[extractors]
url = "regex:https?://\\S+"
"files::search.query" = { type = "regex", value = "\\d+", note = "ignored" }
[extractors."Use entire query"]
type = "template"
value = "{query}"
[extractors."Use entire query".options]
n = 3
ratio = 0.5
on = true
list = ["a", 1]
nested = { k = "v" }
when = 1979-05-27T07:32:00Z
[templates.greeting]
content = "Hello {name}"
Content = "wrong case: ignored"
)");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  // The quoted key `files::search.query` is one name; without the quotes its dot would open a
  // nested table and the entry would not be a pattern.
  ASSERT_EQ(config->extractors.size(), 3u);
  ASSERT_TRUE(config->extractors.at("url").is_simple());
  EXPECT_EQ(config->extractors.at("url").simple(), "regex:https?://\\S+");

  const auto& search = config->extractors.at("files::search.query");
  ASSERT_FALSE(search.is_simple());
  // The unknown key `note` is dropped without an error, and the missing `options` gives an empty
  // map.
  EXPECT_EQ(search.structured(), (StructuredPattern{"regex", "\\d+", {}}));

  const auto& whole = config->extractors.at("Use entire query").structured();
  EXPECT_EQ(whole.pattern_type, "template");
  EXPECT_EQ(whole.value, "{query}");
  // Comparing as JSON shows that numbers, booleans, lists and tables keep their types, while the
  // TOML date, which JSON cannot express, becomes a string.
  EXPECT_EQ(nlohmann::json(whole.options), nlohmann::json::parse(R"({
    "n": 3, "ratio": 0.5, "on": true, "list": ["a", 1], "nested": {"k": "v"},
    "when": "1979-05-27T07:32:00Z"
  })"));
  EXPECT_EQ(config->templates.at("greeting").content, "Hello {name}");

  // Neither table is required and unknown tables are skipped, so an empty text is a valid
  // configuration with two empty maps.
  for (const char* text : {"", "[other]\nx = 1\n"}) {
    auto empty = parse_extraction_config(text);
    ASSERT_TRUE(empty.has_value()) << text;
    EXPECT_TRUE(empty->extractors.empty() && empty->templates.empty());
  }
  auto only_templates = parse_extraction_config("[templates.t]\ncontent = \"\"\n");
  ASSERT_TRUE(only_templates.has_value());
  EXPECT_TRUE(only_templates->extractors.empty());
  EXPECT_EQ(only_templates->templates.at("t").content, "");

  // A record may also be given as an array, read by position with surplus elements ignored: `["c",
  // "more"]` gives the content `c`.
  auto positional = tr::from_text<ExtractionConfig>("templates = { t = [\"c\", \"more\"] }\n");
  ASSERT_TRUE(positional.has_value()) << positional.error().message;
  EXPECT_EQ(positional->templates.at("t").content, "c");
}

TEST(ExtractorsRead, RefusalTexts) {
  const std::string untagged = "data did not match any variant of untagged enum ExtractionPattern";
  // Whatever is wrong inside a pattern, the message is the same, even for a table with just one
  // wrongly typed field. Templates and the outer maps report their exact cause. In
  // `[extractors.a.b]` the pattern is `a`, whose only key is `b`, so it lacks `type` and `value`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[extractors]\na = 1\n", untagged},
      {"[extractors]\na = true\n", untagged},
      {"[extractors]\na = [\"regex\", \"x\"]\n", untagged},
      {"[extractors]\na = 1979-05-27\n", untagged},
      {"[extractors]\na = { type = \"regex\" }\n", untagged},
      {"[extractors]\na = { value = \"x\" }\n", untagged},
      {"[extractors]\na = { type = 1, value = \"x\" }\n", untagged},
      {"[extractors]\na = { type = \"t\", value = \"x\", options = \"o\" }\n", untagged},
      {"[extractors.a.b]\ntype = \"t\"\nvalue = \"x\"\n", untagged},
      {"extractors = [\"a\"]\n", "invalid type: sequence, expected a map"},
      {"templates = \"t\"\n", "invalid type: string \"t\", expected a map"},
      {"[templates.t]\nbody = \"x\"\n", "missing field `content`"},
      {"[templates]\nt = 5\n", "invalid type: integer `5`, expected struct TemplateEntry"},
      {"[templates.t]\ncontent = 5\n", "invalid type: integer `5`, expected a string"},
      {"templates = { t = [] }\n",
       "invalid length 0, expected struct TemplateEntry with 1 element"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;

  auto config = parse_extraction_config("[extractors]\nok = \"x\"\nbad = 7\n");
  ASSERT_FALSE(config.has_value());
  // The value 7 is on the third line after the six characters of `bad = `, hence column 7. Only
  // the start and the end of the message are checked; what stands between them is left open.
  EXPECT_TRUE(config.error().message().starts_with("TOML parse error at line 3, column 7\n"))
      << config.error().message();
  EXPECT_TRUE(config.error().message().ends_with("\n" + untagged));
}

}  // namespace
}  // namespace orv::parameter_engine
