/*
 * Pins down the exact messages of the schema check and the keywords it leaves alone. One table
 * runs many values against a shared schema with nested objects and arrays, and a second test looks
 * at enum comparison by itself. A result of nullopt means that the value conforms.
 */
#include "structured/validate_schema.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::structured {
namespace {

using nlohmann::json;

// Holds keywords that are meant to have no effect, maxItems and additionalProperties, and a `when`
// whose type "date-time" is not among those checked.
const json kFacts = json::parse(R"({
  "type": "object",
  "required": ["facts"],
  "properties": {
    "facts": {"type": "array", "maxItems": 1, "items": {
      "type": "object", "additionalProperties": false, "required": ["fact", "tag"],
      "properties": {"fact": {"type": "integer"}, "tag": {"type": "string", "enum": ["DONE", "PREF"]},
                     "score": {"type": "number"}, "when": {"type": "date-time"}}}}}})");

// The second row has two facts despite "maxItems": 1 and gives 2.0 for an integer, and both pass.
// In the row with two facts where one lacks `fact`, the first is valid, so the path must carry
// index 1.
TEST(ValidateSchema, ReportsTheFirstViolationWithItsPath) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"facts":[]})", std::nullopt},
      {R"({"facts":[{"fact":1,"tag":"DONE"},{"fact":2.0,"tag":"PREF","score":3}]})", std::nullopt},
      // Neither additionalProperties nor maxItems is checked; unknown types pass.
      {R"({"facts":[{"fact":1,"tag":"DONE","extra":1},{"fact":2,"tag":"DONE","when":5}]})",
       std::nullopt},
      {R"([])", "$: expected object, got array"},
      {R"({})", "$: missing required 'facts'"},
      {R"({"facts":{}})", "$.facts: expected array, got object"},
      {R"({"facts":[{"fact":1,"tag":"DONE"},{"tag":"DONE"}]})",
       "$.facts[1]: missing required 'fact'"},
      {R"({"facts":[{"fact":1.5,"tag":"DONE"}]})", "$.facts[0].fact: expected integer, got number"},
      {R"({"facts":[{"fact":"1","tag":"DONE"}]})", "$.facts[0].fact: expected integer, got string"},
      {R"({"facts":[{"fact":1,"tag":"NOPE"}]})", R"($.facts[0].tag: "NOPE" not in enum)"},
      {R"({"facts":[{"fact":1,"tag":null}]})", "$.facts[0].tag: expected string, got null"},
      {R"({"facts":[{"fact":1,"tag":"DONE","score":true}]})",
       "$.facts[0].score: expected number, got boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_schema(kFacts, json::parse(c.value), "$"), c.expected) << c.value;
  }
}

TEST(ValidateSchema, EnumComparesWholeValues) {
  const json schema = json::parse(R"({"enum": [1, "a", {"k": [true]}]})");
  // 1.0 matches the option 1 because numbers are compared by value, not by how they are stored.
  EXPECT_EQ(validate_schema(schema, json::parse("1.0"), "$"), std::nullopt);
  EXPECT_EQ(validate_schema(schema, json::parse(R"({"k":[true]})"), "$"), std::nullopt);
  // The comparison goes down into nested values, so true against false is enough to refuse the
  // object. The "$x" shows that the path is copied as given and need not be "$".
  EXPECT_EQ(validate_schema(schema, json::parse(R"({"k":[false]})"), "$x"),
            R"($x: {"k":[false]} not in enum)");
}

}  // namespace
}  // namespace orv::structured
