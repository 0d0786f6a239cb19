// The parameter test's look-ups over a real core file: the schema a tool
// shows, and whether the engine's arguments came from a stored rule (found
// by the exact "server::tool" key).
#include "brain_loader/tool_params.h"

#include <string>

#include <gtest/gtest.h>

#include "brain_loader/loader.h"
#include "parameter_engine/engine.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using orv::testing::exec;

// Servers are registered with stored listings only; none is started.
class ToolParams : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    exec(*db_, "DELETE FROM parameter_rules");
    const json forecast = obj({{"city", {{"type", "string"}}}}, {"city"});
    ASSERT_NO_FATAL_FAILURE(add_server("weather", {"true", {}},
                                       {{"get_forecast", std::nullopt, forecast}, {"bare", std::nullopt, std::nullopt}}));
  }
  // A stored rule of `server` for get_forecast whose one field is a fixed value.
  void store_rule(const std::string& server) {
    exec(*db_,
         "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, field_generators, "
         "patterns, success_count, last_used) VALUES ('" +
             server + "', 'get_forecast', '" + server +
             "::get_forecast', '[\"city\"]', '{\"city\":{\"Static\":\"Oslo\"}}', '[]', 0, NULL)");
  }
};

TEST_F(ToolParams, ASchemaIsShownAsStoredOrAsTheEmptyObjectSchema) {
  open_loader();
  auto stored = tool_schema_or_default(*loader_, "weather", "get_forecast");
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(stored->dump(), R"({"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"})");
  for (const char* tool : {"bare", "no_such_tool"}) {
    auto fallback = tool_schema_or_default(*loader_, "weather", tool);
    ASSERT_TRUE(fallback) << fallback.error().chain();
    EXPECT_EQ(fallback->dump(), R"({"properties":{},"type":"object"})") << tool;
  }
}

TEST_F(ToolParams, WithoutARuleTheArgumentsAreTheEnginesOwn) {
  open_loader();
  auto generated = generate_tool_params(*loader_, "weather", "get_forecast", "weather in Paris");
  ASSERT_TRUE(generated) << generated.error().chain();
  EXPECT_FALSE(generated->used_rule);
  EXPECT_FALSE(generated->rule.has_value());
  auto engine = parameter_engine::load_extractors();
  auto direct = parameter_engine::generate_parameters(engine, "weather", "get_forecast", "weather in Paris",
                                                      *tool_schema_or_default(*loader_, "weather", "get_forecast"));
  ASSERT_TRUE(direct) << direct.error().chain();
  EXPECT_EQ(generated->params, *direct);
  EXPECT_TRUE(generated->params.contains("city")) << generated->params.dump();
}

TEST_F(ToolParams, AStoredRuleIsFoundOnlyUnderItsExactKey) {
  store_rule("Weather");
  open_loader();
  auto other_spelling = generate_tool_params(*loader_, "weather", "get_forecast", "weather in Paris");
  ASSERT_TRUE(other_spelling) << other_spelling.error().chain();
  EXPECT_FALSE(other_spelling->used_rule);

  store_rule("weather");
  open_loader();  // the first loader's engine holds the answer above in its cache
  auto generated = generate_tool_params(*loader_, "weather", "get_forecast", "weather in Paris");
  ASSERT_TRUE(generated) << generated.error().chain();
  EXPECT_TRUE(generated->used_rule);
  ASSERT_TRUE(generated->rule.has_value());
  EXPECT_EQ(generated->rule->tool_signature, "weather::get_forecast");
  EXPECT_EQ(generated->rule->required_fields, std::vector<std::string>{"city"});
  EXPECT_EQ(generated->params, json({{"city", "Oslo"}}));
}

}  // namespace
}  // namespace orv::brain_loader
