// Reading MCP catalogue entries (tools, prompts, resources) with the
// protocol's keys, as a gateway answer's parsed result holds them.
#include "records/mcp_catalogue.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::Case;
using testing::expect_outcomes;
using testing::fails;
using testing::past;
using testing::read_both;
using testing::reads;

// Checks how Tool, Prompt and Resource read from JSON: one required key each, optionals left empty
// when their key is absent or null, schema and argument JSON kept as it came, and exact messages
// for bad input. The array form is stricter, as it needs an item for each field. The last test
// writes records back and looks for the protocol's own key spelling.
TEST(McpCatalogueRecord, Defaults) {
  const auto tool = read_both<Tool>(R"({"name":"search"})");
  EXPECT_FALSE(tool.description || tool.input_schema);
  // An explicit null must leave the optional empty, equal to an absent key, and not store a JSON
  // null inside it.
  EXPECT_EQ(read_both<Tool>(R"({"name":"search","inputSchema":null})"), tool);
  // `annotations` is not a field of Tool and is skipped, while the nested schema stays reachable
  // at any depth.
  const auto schema = read_both<Tool>(
      R"({"name":"s","description":"d","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}},"annotations":{}})");
  EXPECT_EQ(schema.input_schema->at("properties").at("q").at("type"), "string");

  const auto prompt = read_both<Prompt>(R"({"name":"p","arguments":[{"name":"topic","required":true}]})");
  ASSERT_TRUE(prompt.arguments.has_value());
  EXPECT_EQ(prompt.arguments->at(0).at("name"), "topic");

  // `MimeType` differs in case from the real key, so it counts as unknown and cannot fill in for
  // the null `mimeType`.
  const auto resource = read_both<Resource>(R"({"uri":"file:///a","mimeType":null,"MimeType":"x"})");
  EXPECT_FALSE(resource.mime_type || resource.name || resource.description);
  // An empty optional never equals a plain value, so this proves both that the type was read and
  // what it is.
  EXPECT_EQ(read_both<Resource>(R"({"uri":"u","mimeType":"text/plain"})").mime_type, "text/plain");

  // A gateway answer read as a whole: the list under the result.
  const auto answer = nlohmann::json::parse(
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"a"},{"name":"b","description":"B"}]}})");
  auto tools = config::json_record::read_value<std::vector<Tool>>(answer["result"]["tools"]);
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[1].description, "B");
}

TEST(McpCatalogueRecord, Errors) {
  const std::string twice = R"({"name":"a","name":"b"})";
  expect_outcomes<Tool>({
      fails(R"({"name":7})", "invalid type: integer `7`, expected a string", "7"),
      fails(R"({"description":"d"})", "missing field `name`", R"({"description":"d"})"),
      fails(R"({"Name":"x"})", "missing field `name`", R"({"Name":"x"})"),
      // Every item of the array form must be there; null stands for none.
      fails(R"(["a"])", "invalid length 1, expected struct Tool with 3 elements", R"(["a"])"),
      fails(R"(["a",null])", "invalid length 2, expected struct Tool with 3 elements", R"(["a",null])"),
      reads(R"(["a",null,null])"),
      // A gateway answer is parsed first: the last value counts.
      Case{twice, "<ok>", "duplicate field `name`" + past(twice, R"("name":"a","name")")},
  });
  expect_outcomes<Prompt>({
      fails(R"({"name":"p","description":3})", "invalid type: integer `3`, expected a string", "3"),
      fails(R"(["p","d"])", "invalid length 2, expected struct Prompt with 3 elements", R"(["p","d"])"),
  });
  expect_outcomes<Resource>({
      fails(R"({"name":"n","mimeType":"text/plain"})", "missing field `uri`",
            R"({"name":"n","mimeType":"text/plain"})"),
      fails(R"(["u",null,null])", "invalid length 3, expected struct Resource with 4 elements",
            R"(["u",null,null])"),
      fails(R"({"uri":"u","mimeType":["a"]})", "invalid type: sequence, expected a string",
            R"("mimeType":)"),
  });
  // The list itself must be an array: a single tool object is not taken as a list of one, and one
  // bad entry fails the whole read.
  expect_outcomes<std::vector<Tool>>({
      fails(R"({"name":"a"})", "invalid type: map, expected a sequence", ""),
      fails(R"([{"name":"a"},{}])", "missing field `name`", "{}"),
  });
  // The "<ok>" above only says that the read succeeded; this shows that the later name, "b", is
  // the one kept.
  auto last = testing::from_parsed<Tool>(twice);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->name, "b");
}

TEST(McpCatalogueRecord, RoundTripKeepsProtocolKeys) {
  const Tool tool{"search", "Find things", nlohmann::json::parse(R"({"type":"object"})")};
  // Comparing the dumped text also fixes the key order: the order of Tool::fields, not the
  // alphabetical one.
  EXPECT_EQ(config::json_record::to_json(tool).dump(),
            R"({"name":"search","description":"Find things","inputSchema":{"type":"object"}})");
  testing::expect_round_trip(tool);
  // The description is left empty between two filled members, so an unset optional must come back
  // unset.
  testing::expect_round_trip(Prompt{"p", std::nullopt, nlohmann::json::parse(R"([{"name":"x"}])")});
  const Resource resource{"file:///a", "a", std::nullopt, "text/plain"};
  // The member is `mime_type`, but the written key has to be the protocol's `mimeType`.
  EXPECT_TRUE(config::json_record::to_json(resource).contains("mimeType"));
  testing::expect_round_trip(resource);
}

}  // namespace
}  // namespace orv::records
