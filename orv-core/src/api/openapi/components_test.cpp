// The components: the bearer scheme and the six shared schemas, each with
// exactly the members the routes' rows carry and the JSON kinds they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "openapi/builder_test_support.h"
#include "openapi/openapi.h"

namespace orv::api_http::openapi {
namespace {

using nlohmann::json;

using test_support::keys_of;

TEST(OpenapiComponents, HoldTheBearerSchemeAndTheSixSchemas) {
  const json c = components();
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"schemas", "securitySchemes"}));
  EXPECT_EQ(c["securitySchemes"], json::parse(R"({"bearerAuth": {"type": "http", "scheme": "bearer"}})"));
  // Sorted bytewise: AutomationRun right after Automation.
  EXPECT_EQ(keys_of(c["schemas"]), (std::vector<std::string>{"Automation", "AutomationRun", "ErrEnvelope", "Hook",
                                                             "ScheduleTask", "Server"}));
}

// Each schema whole: no `required`, no formats, no defaults; members that
// may be null list "null" after their own type; the `enum` of
// ErrEnvelope.ok is the JSON literal false (neither "false" nor 0 equals it).
TEST(OpenapiComponents, EachSchemaIsTheRowItsRouteAnswers) {
  struct Case {
    const char* name;
    const char* schema;
  };
  const Case cases[] = {
      {"ErrEnvelope", R"({"type": "object", "properties": {
          "ok": {"type": "boolean", "enum": [false]}, "error": {"type": "string"}}})"},
      {"Automation", R"({"type": "object", "properties": {
          "id": {"type": "integer"}, "name": {"type": "string"}, "description": {"type": ["string", "null"]},
          "trigger": {"type": ["object", "null"]}, "actions": {"type": ["array", "null"]},
          "notify": {"type": ["object", "null"]}, "state": {"type": ["object", "null"]},
          "enabled": {"type": "boolean"}, "interval_minutes": {"type": "integer"},
          "last_run_at": {"type": ["string", "null"]}, "next_run_at": {"type": ["string", "null"]},
          "last_error": {"type": ["string", "null"]}, "run_count": {"type": "integer"},
          "post_to_chat": {"type": "boolean"}, "created_at": {"type": "string"},
          "updated_at": {"type": ["string", "null"]}, "consecutive_failures": {"type": "integer"},
          "auto_disabled_at": {"type": ["string", "null"]}, "max_events_per_run": {"type": "integer"},
          "last_events_matched": {"type": ["integer", "null"]}}})"},
      {"AutomationRun", R"({"type": "object", "properties": {
          "id": {"type": "integer"}, "started_at": {"type": "string"}, "finished_at": {"type": ["string", "null"]},
          "trigger_result": {"type": ["object", "null"]}, "actions_result": {"type": ["object", "null"]},
          "events_matched": {"type": "integer"}, "success": {"type": "boolean"},
          "error": {"type": ["string", "null"]}}})"},
      {"Hook", R"({"type": "object", "properties": {
          "id": {"type": "integer"}, "name": {"type": "string"}, "event_name": {"type": "string"},
          "matcher_type": {"type": ["string", "null"]}, "matcher_value": {"type": ["string", "null"]},
          "hook_type": {"type": "string"}, "hook_command": {"type": "string"},
          "hook_config": {"type": ["array", "boolean", "number", "object", "string", "null"]},
          "priority": {"type": "integer"}, "enabled": {"type": "boolean"}}})"},
      {"ScheduleTask", R"({"type": "object", "properties": {
          "id": {"type": "integer"}, "name": {"type": "string"}, "schedule": {"type": "string"},
          "schedule_type": {"type": "string"}, "payload": {"type": "string"}, "enabled": {"type": "boolean"},
          "one_shot": {"type": "boolean"}, "next_run_at": {"type": ["string", "null"]},
          "last_run_at": {"type": ["string", "null"]}}})"},
      {"Server", R"({"type": "object", "properties": {
          "name": {"type": "string"}, "connection_type": {"type": "string"},
          "connection_config": {"type": ["string", "null"]}, "active": {"type": "boolean"},
          "health": {"type": ["string", "null"]}}})"},
  };
  const json schemas = components()["schemas"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(schemas.at(c.name), json::parse(c.schema)) << schemas.at(c.name).dump(2);
  }
}

}  // namespace
}  // namespace orv::api_http::openapi
