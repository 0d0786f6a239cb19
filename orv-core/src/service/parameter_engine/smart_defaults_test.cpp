// Tests of the smart defaults: the typed table by exact field name, the
// values taken from the query, and the working folder.
#include "parameter_engine/smart_defaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "parameter_engine/rule_language.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;

// The context is built by hand, so these tests need no engine. With the default null configuration
// no extractor can apply and the fixed table alone is tested; a caller that passes a configuration
// tests the lookup in front of it.
json default_of(std::string_view field, std::string_view query,
                const ExtractionConfig* config = nullptr) {
  EvalContext ctx;
  ctx.config = config;
  ctx.trace = false;
  return smart_default(ctx, field, query);
}

TEST(SmartDefaults, TableByFieldName) {
  // The 3 in this query must have no effect: "limit", "count" and "max_results" still expect 10.
  // Only the "content" row takes its value from the query.
  const std::string q = "show the top 3 results";
  const struct {
    const char* field;
    json expected;
  } cases[] = {
      {"id", "cline"},
      {"agent_id", "cline"},
      {"tags", json::array({"javascript", "typescript"})},
      {"repo", "example"},
      {"owner", "github"},
      {"limit", 10},
      {"count", 10},
      {"max_results", 10},
      {"timeout", 30},
      {"pull_number", 1},
      {"thoughtNumber", 1},
      {"error", "undefined variable"},
      {"query", "test query"},
      {"prompt", "test prompt"},
      {"request", "test request"},
      {"content", q},
      {"recursive", false},
      {"include_details", true},
      {"include_research", true},
      {"session_id", "qc_session"},
      {"analysis_type", "all"},
      {"code", ""},
      {"Limit", ""},
      {"unknown", ""},
  };
  for (const auto& c : cases) {
    const json value = default_of(c.field, q);
    // This comparison alone would accept 10.0 for 10, since the JSON library compares numbers by
    // value; the type check below closes that gap.
    EXPECT_EQ(value, c.expected) << c.field;
    // Integers stay integers: 10, never 10.0.
    if (c.expected.is_number()) {
      EXPECT_TRUE(value.is_number_integer()) << c.field;
    }
  }
}

TEST(SmartDefaults, ValuesFromTheQueryAndTheFolder) {
  EXPECT_EQ(default_of("url", "open shop.example.com today"), "https://shop.example.com");
  EXPECT_EQ(default_of("url", "open http://a.b/c"), "http://a.b/c");
  EXPECT_EQ(default_of("url", "open the shop"), "https://example.com");

  // "flow" is among the words that ask for a diagram, and the title repeats the query as it was
  // written.
  const json code = default_of("code", "draw the login flow");
  // This must stop the test on failure, because reading a value that is not a text as std::string
  // throws.
  ASSERT_TRUE(code.is_string());
  EXPECT_TRUE(
      code.get<std::string>().starts_with("@startuml\nTitle: draw the login flow\n\n"
                                          "class User {"));
  // The query holds none of the diagram words, so the field stays an empty text.
  EXPECT_EQ(default_of("code", "fix this bug"), "");
  // The capitals show that the search for diagram words ignores case. The first 8 characters are
  // enough to tell this graph notation from the "@startuml" form checked next.
  EXPECT_EQ(default_of("code", "a MERMAID chart").get<std::string>().substr(0, 8), "graph TD");
  EXPECT_EQ(default_of("code", "the system architecture").get<std::string>().substr(0, 9),
            "@startuml");

  // The folder is read at run time, since it depends on where the tests are started.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(default_of("path", "anything"), cwd);
  EXPECT_EQ(default_of("directory", "anything"), cwd);
}

TEST(SmartDefaults, ExtractorUnderTheBareNameGoesFirst) {
  ExtractionConfig config;
  // The table does not know "title", so ignoring this extractor leaves the empty text. Using its
  // text as a value would give "no colon here" instead.
  config.extractors["title"] = ExtractionPattern{std::string("no colon here")};
  config.extractors["files::write.limit"] = ExtractionPattern{std::string("literal:99")};
  // A plain text without a colon is not evaluated, and a key naming a tool
  // is not the bare field name: the table decides.
  EXPECT_EQ(default_of("title", "q", &config), "");
  EXPECT_EQ(default_of("limit", "q", &config), 10);

  // The expected result is the integer 25, not the text "25", so the pattern's text has to be read
  // as JSON where it can be.
  config.extractors["limit"] = ExtractionPattern{std::string("default:25")};
  // The structured form takes the other branch of the lookup, with type and value already apart.
  // True differs from the table's false, so the check shows which source won.
  config.extractors["recursive"] = ExtractionPattern{StructuredPattern{"default", "true", {}}};
  config.extractors["tags"] = ExtractionPattern{std::string("default:null")};
  // The value is what the parentheses capture, not the whole match: "written by Ada" gives "Ada"
  // and not "by Ada".
  config.extractors["owner"] = ExtractionPattern{std::string("regex:by (\\w+)")};
  const json limit = default_of("limit", "q", &config);
  EXPECT_EQ(limit, 25);
  EXPECT_TRUE(limit.is_number_integer());
  EXPECT_EQ(default_of("recursive", "q", &config), true);
  // Whatever the extractor gives is the value, null included.
  EXPECT_EQ(default_of("tags", "q", &config), nullptr);
  EXPECT_EQ(default_of("owner", "written by Ada", &config), "Ada");
}

}  // namespace
}  // namespace orv::parameter_engine
