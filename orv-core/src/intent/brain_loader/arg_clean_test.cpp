#include "brain_loader/arg_clean.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

using nlohmann::json;

// One argument "v" under a property schema; `out` absent means removed.
struct Case {
  const char* property;  // JSON of the property schema
  const char* in;        // JSON of the value
  const char* out;       // JSON of the cleaned value, or nullptr
};

json clean_one(const Case& c) {
  const json schema = {{"type", "object"}, {"properties", {{"v", json::parse(c.property)}}}};
  return clean_and_convert_with_schema(schema, {{"v", json::parse(c.in)}});
}

TEST(CleanAndConvert, TypedValues) {
  const char* integer = R"({"type":"integer"})";
  const char* number = R"({"type":"number"})";
  const char* boolean = R"({"type":"boolean"})";
  const char* array = R"({"type":"array"})";
  const char* object = R"({"type":"object"})";
  const std::vector<Case> cases = {
      // Numbers: only a plain signed 64-bit integer text survives, then reads as a double.
      {integer, R"("10")", "10.0"},
      {integer, R"("+5")", "5.0"},
      {integer, R"("-0")", "-0.0"},
      {integer, R"("9223372036854775807")", "9223372036854775807.0"},
      {integer, R"("-9223372036854775808")", "-9223372036854775808.0"},
      {integer, R"("9223372036854775808")", nullptr},
      {integer, R"("ten")", nullptr},
      {integer, R"("")", nullptr},
      {integer, R"("-")", nullptr},
      {integer, R"("3.5")", nullptr},
      {integer, R"("1e3")", nullptr},
      {integer, R"(" 4")", nullptr},
      {integer, R"("+-4")", nullptr},
      {integer, "true", nullptr},
      {integer, "[1]", nullptr},
      {integer, R"({"a":1})", nullptr},
      {integer, "7", "7"},
      {number, R"("0.5")", nullptr},
      {number, "2.25", "2.25"},
      {R"({"anyOf":[{"type":"number"}]})", R"("0.5")", "0.5"},
      {R"({"anyOf":[{"type":"number"}]})", R"("1e400")", "0"},
      {R"({"anyOf":[{"type":"number"}]})", R"("-inf")", "0"},
      {R"({"oneOf":[{"type":"integer"}]})", R"("NaN")", "0"},
      {R"({"oneOf":[{"type":"integer"}]})", R"("Infinity")", "0"},
      {R"({"allOf":[{"type":"number"}]})", R"(".5e1")", "5.0"},
      {R"({"anyOf":[{"type":"number"}]})", R"(" 1")", R"(" 1")"},
      {R"({"anyOf":[{"type":"number"}]})", R"("0x10")", R"("0x10")"},
      {R"({"anyOf":[{"type":"number"}]})", R"x("nan(1)")x", R"x("nan(1)")x"},
      {R"({"anyOf":[{"type":"number"}]})", R"("1e")", R"("1e")"},
      {R"({"anyOf":[{"type":"number"}]})", "true", "true"},
      // Effective type: the first member with a string type; none: "string".
      {R"({"anyOf":[{"type":"null"},{"type":"integer"}]})", R"("10")", R"("10")"},
      {R"({"anyOf":[{"description":"x"},{"type":"boolean"}]})", R"("yes")", "true"},
      {R"({"anyOf":[{"description":"x"}],"type":"boolean"})", R"("yes")", R"("yes")"},
      {R"({"oneOf":[{"type":"boolean"}],"anyOf":[{"type":"integer"}]})", R"("1")", "1.0"},
      {R"({"type":["boolean","null"]})", R"("yes")", R"("yes")"},
      {R"({"type":"string"})", R"("10")", R"("10")"},
      {R"({"type":"mystery"})", R"("10")", R"("10")"},
      // Booleans.
      {boolean, R"("Yes")", "true"},
      {boolean, R"("ON")", "true"},
      {boolean, R"("1")", "true"},
      {boolean, R"("OFF")", "false"},
      {boolean, R"("No")", "false"},
      {boolean, R"("0")", "false"},
      {boolean, R"("y")", R"("y")"},
      {boolean, R"("TRUE ")", R"("TRUE ")"},
      {boolean, "1", "1"},
      {boolean, "false", "false"},
      // Arrays.
      {array, R"("[\"a\",\"b\"]")", R"(["a","b"])"},
      {array, R"("a,b")", R"("a,b")"},
      {array, R"("{\"a\":1}")", R"("{\"a\":1}")"},
      {array, R"([null,"  "])", nullptr},
      {array, R"([null,"x"," ",0,false])", R"(["x",0,false])"},
      {array, "5", "5"},
      // Objects.
      {object, R"("{\"k\":1}")", R"({"k":1})"},
      {object, R"("[1]")", "{}"},
      {object, R"("not json")", "{}"},
      {object, "3", "{}"},
      {object, "true", "{}"},
      {object, "[1,2]", "{}"},
      {object, R"({"k":[1]})", R"({"k":[1]})"},
      // Blanks go for any type.
      {R"({"type":"string"})", R"(" ")", nullptr},
      {R"({"type":"string"})", "null", nullptr},
      {object, R"("  ")", nullptr},
  };
  for (const auto& c : cases) {
    const json cleaned = clean_one(c);
    if (c.out == nullptr) {
      EXPECT_EQ(cleaned, json::object()) << c.property << " " << c.in;
    } else {
      const json want = json::parse(c.out);
      EXPECT_EQ(cleaned, (json{{"v", want}})) << c.property << " " << c.in;
      // 10.0 and 10 compare equal in JSON: whether the number is held as
      // a floating-point value is part of the result.
      if (want.is_number()) {
        EXPECT_EQ(cleaned["v"].is_number_float(), want.is_number_float())
            << c.property << " " << c.in;
      }
    }
  }
}

TEST(CleanAndConvert, WithoutSchemaOnlyBlanksGo) {
  const json args = {{"a", " \u3000"}, {"b", nullptr}, {"c", "5"}, {"d", json::array({nullptr})},
                     {"e", ""},        {"f", 0}};
  const json kept = {{"c", "5"}, {"d", json::array({nullptr})}, {"f", 0}};
  EXPECT_EQ(clean_and_convert_with_schema(nullptr, args), kept);
  EXPECT_EQ(clean_and_convert_with_schema({{"type", "object"}}, args), kept);
  EXPECT_EQ(clean_and_convert_with_schema({{"properties", "nope"}}, args), kept);
}

TEST(CleanAndConvert, UnknownKeysAndNonObjectsStayAsTheyAre) {
  const json schema = json::parse(
      R"({"properties":{"n":{"type":"integer"},"flag":{"type":"boolean"},"odd":"not a schema"}})");
  const json cleaned = clean_and_convert_with_schema(
      schema, {{"n", "3"}, {"flag", "no"}, {"extra", "12"}, {"list", "[1]"}, {"odd", "7"}});
  EXPECT_EQ(cleaned,
            (json{{"n", 3.0}, {"flag", false}, {"extra", "12"}, {"list", "[1]"}, {"odd", "7"}}));

  for (const json& not_object : {json("  "), json::array({nullptr, "n"}), json(nullptr), json(4)})
    EXPECT_EQ(clean_and_convert_with_schema(schema, not_object), not_object) << not_object.dump();
}

}  // namespace
}  // namespace orv::brain_loader

// The loader's entry reads the schema stored for the tool.
namespace orv::brain_loader {
namespace {

class StoredSchemaClean : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    auto stored = db_->with([](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO mcp_servers (name, command, args) VALUES ('alpha', 'x', '[]');"
          "INSERT INTO tools (server_id, name, input_schema) SELECT id, 'typed', "
          "'{\"properties\":{\"n\":{\"type\":\"integer\"},\"on\":{\"type\":\"boolean\"}}}' "
          "FROM mcp_servers WHERE name = 'alpha';"
          "INSERT INTO tools (server_id, name, input_schema) SELECT id, 'garbled', '{not json' "
          "FROM mcp_servers WHERE name = 'alpha';"
          "INSERT INTO tools (server_id, name, input_schema) SELECT id, 'nulled', NULL "
          "FROM mcp_servers WHERE name = 'alpha';");
    });
    ASSERT_TRUE(stored) << stored.error().chain();
    loader_ = BrainLoader::new_(db_, dir_.path(), connection_pool::ConnectionPool::new_(db_));
  }
  std::shared_ptr<BrainLoader> loader_;
};

TEST_F(StoredSchemaClean, ConvertsToTheStoredTypesAndTracesAMissingSchema) {
  const json args = {{"n", "4"}, {"on", "yes"}, {"blank", " "}};
  testing::EnvGuard env;
  env.set("DEBUG", "1");

  ::testing::internal::CaptureStderr();
  auto typed = loader_->clean_and_convert("alpha", "typed", args);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, (json{{"n", 4.0}, {"on", true}}));

  for (const char* tool : {"garbled", "nulled", "absent"}) {
    ::testing::internal::CaptureStderr();
    auto plain = loader_->clean_and_convert("alpha", tool, args);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("⚠️ [clean_and_convert] No schema found for alpha::") + tool + "\n");
    ASSERT_TRUE(plain) << tool;
    EXPECT_EQ(*plain, (json{{"n", "4"}, {"on", "yes"}})) << tool;
  }

  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(loader_->clean_and_convert("alpha", "absent", json("x")).value(), json("x"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orv::brain_loader
