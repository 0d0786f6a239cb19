// Tests of reading field generator kinds from JSON, alone and inside a
// rule's map of generators.
#include "parameter_engine/field_generator.h"

#include <gtest/gtest.h>

#include <map>

#include "util/json_instances.h"

namespace orv::parameter_engine {
namespace {

namespace tr = config::toml_record;

// The shape in which rules carry generators: one per field name.
struct Generators {
  static constexpr std::string_view kName = "Generators";
  std::map<std::string, FieldGenerator> field_generators;
  // Each value of the map is read as a FieldGenerator of its own, which lets the tests see how a
  // refusal from inside the map comes out.
  void fields(auto& f) { f("field_generators", field_generators); }
};

// Malformed JSON makes the parser throw, so a typing slip in a case shows up as an exception and
// not as a refusal by the reader.
tr::Read<FieldGenerator> read(std::string_view json_text) {
  return tr::from_json<FieldGenerator>(nlohmann::json::parse(json_text));
}

TEST(FieldGeneratorRead, EveryKind) {
  using K = FieldGenerator::Kind;
  // The empty text of `SmartDefault` belongs here: the reader asks for a string, not for a filled
  // one.
  const std::vector<std::pair<const char*, FieldGenerator>> cases = {
      {R"({"Static": "json"})", {K::Static, "json"}},
      {R"({"FromQuery": "path"})", {K::FromQuery, "path"}},
      {R"({"FromContext": "cwd"})", {K::FromContext, "cwd"}},
      {R"({"SmartDefault": ""})", {K::SmartDefault, ""}},
      {R"({"CleanError": "trim"})", {K::CleanError, "trim"}},
  };
  for (const auto& [text, want] : cases) {
    auto g = read(text);
    ASSERT_TRUE(g.has_value()) << text << ": " << g.error().message;
    EXPECT_EQ(*g, want) << text;
    // Turns the kind back into its name and compares it with the key in the JSON. This catches an
    // enum and a name table that differ in order, for example if index 1 no longer stood for
    // `FromQuery` in both.
    EXPECT_EQ(nlohmann::json::parse(text).begin().key(), kind_name(want.kind));
  }

  // The field names `query` and `limit` are free keys of the map; only the inner keys must be
  // names of kinds.
  auto rule = tr::from_json<Generators>(nlohmann::json::parse(
      R"({"field_generators": {"query": {"FromQuery": "q"}, "limit": {"Static": "10"}}})"));
  ASSERT_TRUE(rule.has_value()) << rule.error().message;
  EXPECT_EQ(rule->field_generators.at("limit"), (FieldGenerator{K::Static, "10"}));
  EXPECT_EQ(rule->field_generators.at("query"), (FieldGenerator{K::FromQuery, "q"}));
}

TEST(FieldGeneratorRead, RefusalTexts) {
  // The names are listed in the order of kFieldGeneratorKinds, so a new or moved kind changes this
  // text too.
  const std::string kinds =
      "expected one of `Static`, `FromQuery`, `FromContext`, `SmartDefault`, `CleanError`";
  // Near misses of each check: a name in the wrong case, a name without its text, a wrong value
  // type, and too many or too few keys. The bare `Bogus` gets the unknown-variant text while the
  // bare `Static` does not, because the name is looked up first. A null counts as a value of the
  // wrong type, not as a missing one.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"static": "x"})", "unknown variant `static`, " + kinds},
      {R"({"Dynamic": "x"})", "unknown variant `Dynamic`, " + kinds},
      {R"("Static")", "invalid type: unit variant, expected newtype variant"},
      {R"("FromQuery")", "invalid type: unit variant, expected newtype variant"},
      {R"("Bogus")", "unknown variant `Bogus`, " + kinds},
      {R"({"Static": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"Static": null})", "invalid type: null, expected a string"},
      {R"({"Static": "a", "FromQuery": "b"})",
       "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(["Static", "x"])", "invalid type: sequence, expected string or map"},
      {R"(7)", "invalid type: integer `7`, expected string or map"},
  };
  for (const auto& [text, want] : cases) {
    auto g = read(text);
    ASSERT_FALSE(g.has_value()) << text;
    EXPECT_EQ(g.error().message, want) << text;
  }
  // One bad generator fails the rule that holds it.
  auto rule = tr::from_json<Generators>(nlohmann::json::parse(
      R"({"field_generators": {"a": {"Static": "x"}, "b": {"fromquery": "q"}}})"));
  ASSERT_FALSE(rule.has_value());
  // The message is the generator's own and does not mention that it came from field `b`; the valid
  // generator `a` does not rescue the rule.
  EXPECT_EQ(rule.error().message, "unknown variant `fromquery`, " + kinds);
}

}  // namespace
}  // namespace orv::parameter_engine
