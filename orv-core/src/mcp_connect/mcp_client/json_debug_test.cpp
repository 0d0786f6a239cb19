/*
 * Parses short JSON texts and compares their renderings with exact strings, covering scalars,
 * empty containers and nesting.
 */
#include "mcp_client/json_debug.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

// In the last case "b" comes first in the input but "a" in the expected text, because
// nlohmann::json keeps object keys sorted.
TEST(JsonDebugRendering, EveryKindNamed) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean(true)"},
      {"1", "number(1)"},
      {"-2.5", "number(-2.5)"},
      {R"("1")", R"(string("1"))"},
      {"[]", "array([])"},
      {R"([1,"a",null])", R"(array([number(1), string("a"), null]))"},
      {R"({"b":{"c":false},"a":[]})", R"(object({"a": array([]), "b": object({"c": boolean(false)})}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_rendering(nlohmann::json::parse(c.json)), c.want) << c.json;
}

}  // namespace
}  // namespace orv::mcp_client
