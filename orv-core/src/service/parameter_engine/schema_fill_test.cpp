// Tests of filling arguments from an input schema: shaping to the declared
// type, values by type and name, optional members left out, required ones
// always sent, and the demonstration arguments of schemas without
// properties.
#include "parameter_engine/schema_fill.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "parameter_engine/engine.h"
#include "parameter_engine/smart_defaults.h"
#include "support/scoped_env.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;

// Both the value and the schema of a row are JSON texts, so a text value carries its own quotes:
// "42" in quotes is a string, 42 without them a number.
TEST(CoerceToSchema, Table) {
  struct Case {
    const char* value;
    const char* schema;
    const char* want;
  };
  // Text is trimmed before it is read as a number, and a declared integer does not round: "2.5"
  // gives 2.5. Text that is no decimal number gives 0, hexadecimal included, while "1e400", too
  // large for a double, gives null. For booleans the number 1 counts as false, though the texts
  // "yes" and "on" count as true. In a list of types the order matters: the text "7" becomes 7
  // under ["integer","null"], but the number 7 becomes "7" under ["null","integer"]. An unknown
  // type such as "uuid" leaves the value alone.
  const Case cases[] = {
      {"null", R"({"type":"string"})", R"("")"},
      {"42", R"({"type":"string"})", R"("42")"},
      {"true", R"({"type":"string"})", R"("true")"},
      {R"({"a":1})", R"({"type":"string"})", R"("{\"a\":1}")"},
      {R"(" 17 ")", R"({"type":"integer"})", "17"},
      {R"("-9223372036854775808")", R"({"type":"integer"})", "-9223372036854775808"},
      {R"("+3")", R"({"type":"number"})", "3"},
      {R"("2.5")", R"({"type":"integer"})", "2.5"},
      {R"("1e400")", R"({"type":"number"})", "null"},
      {R"("abc")", R"({"type":"number"})", "0"},
      {R"("0x10")", R"({"type":"number"})", "0"},
      {"[1]", R"({"type":"number"})", "0"},
      {"3.5", R"({"type":"integer"})", "3.5"},
      {R"(" Yes ")", R"({"type":"boolean"})", "true"},
      {R"("on")", R"({"type":"boolean"})", "true"},
      {R"("maybe")", R"({"type":"boolean"})", "false"},
      {R"("off")", R"({"type":"boolean"})", "false"},
      {"1", R"({"type":"boolean"})", "false"},
      {R"("[1,2]")", R"({"type":"array"})", "[1,2]"},
      {R"("abc")", R"({"type":"array"})", R"(["abc"])"},
      {"5", R"({"type":"array"})", "[5]"},
      {R"("{\"k\":1}")", R"({"type":"object"})", R"({"k":1})"},
      {R"("[1]")", R"({"type":"object"})", "{}"},
      {"7", R"({"type":"object"})", "{}"},
      {"7", R"({"anyOf":[{"description":"x"},{"type":"string"}]})", R"("7")"},
      {R"("7")", R"({"oneOf":[{"type":"integer"}]})", "7"},
      {R"("7")", R"({"allOf":[]})", R"("7")"},
      {"7", R"({"type":["null","integer"]})", R"("7")"},
      {R"("7")", R"({"type":["integer","null"]})", "7"},
      {"7", R"({"type":["true"]})", "7"},
      {"7", R"({"type":[1,2]})", R"("7")"},
      {"7", R"({"description":"untyped"})", "7"},
      {"7", R"({"type":"uuid"})", "7"},
  };
  // The JSON library compares integers and floating-point numbers by value, so a row expecting 3
  // would also accept 3.0. The schema is printed because many rows share the same value.
  for (const auto& c : cases) {
    EXPECT_EQ(coerce_to_schema(json::parse(c.value), json::parse(c.schema)), json::parse(c.want))
        << c.value << " as " << c.schema;
  }
}

// GoogleTest builds a new fixture for each test, so extractors that one test puts into engine_ do
// not reach the next.
class SchemaFillTest : public ::testing::Test {
 protected:
  // This runs after engine_ has been constructed, so it affects only reads of DEBUG made from here
  // on.
  void SetUp() override { env_.set("DEBUG", nullptr); }
  // EXPECT_TRUE does not stop the test, and an ASSERT cannot be used in a function that returns a
  // value. A failed fill therefore reports its error chain and returns null, which the caller's
  // comparison then also sees. The error is read only in the failing branch of the macro, when
  // there is one.
  json fill(std::string_view tool, const char* schema, std::string_view query = "some words") {
    auto out = generate_from_schema(engine_, "srv", tool, json::parse(schema), query);
    EXPECT_TRUE(out) << out.error().chain();
    return out ? *out : json();
  }
  // Expected values come from the engine's own context, so they follow its configured extractors
  // as well as the fixed table. The context needs a name because smart_default takes it by
  // non-const reference.
  json smart(std::string_view field, std::string_view query) {
    auto ctx = engine_.eval_context();
    return smart_default(ctx, field, query);
  }
  testing::EnvGuard env_;
  ParameterEngine engine_;
};

TEST_F(SchemaFillTest, ValuesByTypeAndName) {
  struct Case {
    const char* name;
    const char* schema;
    json want;
  };
  // Names match by parts: "max_count" gets 10 for its "count", and "report_id" gets 8080 because
  // "port" lies inside "report". These values are separate from the table of smart_default, where
  // "timeout" is 30 and "recursive" is false. An empty schema, as for "directory", still gets a
  // value by name, here the folder the test runs in, so it is computed and not written out.
  const Case cases[] = {
      {"max_count", R"({"type":"integer"})", 10},
      {"page_limit", R"({"type":"number"})", 10},
      {"timeout", R"({"type":"integer"})", 30000},
      {"port", R"({"type":"integer"})", 8080},
      {"report_id", R"({"type":"integer"})", 8080},
      {"x", R"({"type":"integer"})", 0},
      {"verbose", R"({"type":"boolean"})", false},
      {"debugMode", R"({"type":"boolean"})", false},
      {"recursive", R"({"type":"boolean"})", true},
      {"xs", R"({"type":"array"})", json::array()},
      {"o", R"({"type":"object"})", json::object()},
      {"n", R"({"type":"null"})", nullptr},
      {"filename", R"({"type":"string"})", "screenshots/screenshot.png"},
      {"directory", R"({})", std::filesystem::current_path().string()},
      {"search_text", R"({"type":["string"]})", "look up"},
      {"display_name", R"({"type":"string"})", "default"},
      {"notes", R"({"type":"string"})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_for_type(engine_, c.name, json::parse(c.schema), "look up"), c.want)
        << c.name;
  }
  // A query of spaces alone counts as no query, so a fixed text stands in for it. With "look up"
  // as the query, the "search_text" row above gets the query itself.
  EXPECT_EQ(default_for_type(engine_, "query", json::parse(R"({"type":"string"})"), "  "),
            "general query");
}

TEST_F(SchemaFillTest, OptionalBlankMembersAreLeftOutRequiredOnesSent) {
  // "notes" has no default and its value by type is the empty text, so it is dropped. 0 is not
  // blank, so "x" stays. "d" stays although null is blank, because the schema states that default
  // itself.
  EXPECT_EQ(fill("t", R"({"properties":{"x":{"type":"integer"},"name":{"type":"string"},
                                       "notes":{"type":"string"},"d":{"default":null}}})"),
            json::parse(R"({"d":null,"name":"default","x":0})"));
  // Sent empty, then repaired with the smart default.
  EXPECT_EQ(fill("t", R"({"required":["notes"],"properties":{"notes":{"type":"string"}}})"),
            json({{"notes", smart("notes", "some words")}}));

  // The key has the form server::tool.property and must agree with the "srv" in fill and the tool
  // name passed to it.
  engine_.config.extractors.insert_or_assign("srv::t.flag",
                                             ExtractionPattern{std::string("default:yes")});
  // "maybe" is no accepted word for true, so it is shaped to false. False is not blank and is
  // therefore sent, unlike the empty text of "blank".
  engine_.config.extractors.insert_or_assign("srv::t.other",
                                             ExtractionPattern{std::string("default:maybe")});
  engine_.config.extractors.insert_or_assign("srv::t.list",
                                             ExtractionPattern{std::string("default:[1,2]")});
  // Nothing follows the colon, so the extractor yields a blank value and the optional member is
  // left out, just as if it had no extractor.
  engine_.config.extractors.insert_or_assign("srv::t.blank",
                                             ExtractionPattern{std::string("default:")});
  EXPECT_EQ(fill("t", R"({"properties":{"flag":{"type":"boolean"},"other":{"type":"boolean"},
                                       "list":{"type":"array"},"blank":{"type":"string"}}})"),
            json::parse(R"({"flag":true,"list":[1,2],"other":false})"));
}

TEST_F(SchemaFillTest, DemonstrationArgumentsWithoutProperties) {
  // These values are fixed: the query is "javascript error" even though fill passes "some words",
  // and the limit is 3, not the 10 that smart_default gives.
  const json search = json::parse(
      R"({"error":"undefined variable","limit":3,"query":"javascript error","tags":["javascript","typescript"]})");
  json search_files = search;
  search_files["path"] = "./";
  struct Case {
    const char* tool;
    json want;
  };
  // One name can collect several groups: "search_files" gets the search members and a path as
  // well. Matching is case-sensitive, so "Search" gets nothing, and "profile" gets no path
  // although it contains "file".
  const Case cases[] = {
      {"search_files", search_files},
      {"memory_store", json({{"agent_id", "qc_default"}})},
      {"sequentialthinking", json({{"thoughtNumber", 1}})},
      {"browser_audit", json({{"url", "https://example.com"}})},
      {"github_repo", json({{"owner", "github"}, {"repo", "example"}})},
      {"read_filesystem", json({{"path", "./"}})},
      {"profile", json::object()},
      {"Search", json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.tool, "{}"), c.want) << c.tool;
  // The 5 in the list is not a text and is skipped. "q" is filled by the smart default, and no
  // demonstration members are added beside it.
  EXPECT_EQ(fill("search", R"({"required":["q",5]})"), json({{"q", smart("q", "some words")}}));
}

}  // namespace
}  // namespace orv::parameter_engine
