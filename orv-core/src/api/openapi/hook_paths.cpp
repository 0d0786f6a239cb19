// The path items of the lifecycle-hook routes: list (optionally by event),
// create, delete and switch on or off.
#include <utility>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

json list_operation() {
  json event{{"name", "event"},
             {"in", "query"},
             {"schema", typed("string")},
             {"description", "Filter by event name"}};
  json hooks{{"type", "array"}, {"items", schema_ref("Hook")}};
  json answer = success_envelope({{"count", typed("integer")}, {"hooks", std::move(hooks)}});
  return json{{"summary", "List hooks"},
              {"operationId", "hooksList"},
              {"parameters", json::array({std::move(event)})},
              {"responses", {{"200", json_response("Hook list", std::move(answer))}}}};
}

// The body as the route reads it: the command is required text, and the
// switch is not part of a create (a new hook starts enabled).
json create_operation() {
  json properties{{"name", typed("string")},
                  {"event_name", typed("string")},
                  {"matcher_type", nullable("string")},
                  {"matcher_value", nullable("string")},
                  {"hook_type", typed("string")},
                  {"hook_command", typed("string")},
                  {"hook_config", nullable("object")},
                  {"priority", {{"type", "integer"}, {"default", 0}}}};
  json body = object_schema(std::move(properties),
                            json::array({"name", "event_name", "hook_type", "hook_command"}));
  return json{{"summary", "Create a hook"},
              {"operationId", "hooksCreate"},
              {"requestBody", json_body(std::move(body))},
              {"responses", {{"200", bare_response("Created")}}}};
}

json delete_operation() {
  return json{
      {"summary", "Delete a hook"},
      {"operationId", "hooksRemove"},
      {"parameters", json::array({id_parameter()})},
      {"responses", {{"200", bare_response("Deleted")}, {"404", error_response("Not found")}}}};
}

json toggle_operation() {
  json body = object_schema({{"enabled", typed("boolean")}}, json::array({"enabled"}));
  return json{
      {"summary", "Enable or disable a hook"},
      {"operationId", "hooksToggle"},
      {"parameters", json::array({id_parameter()})},
      {"requestBody", json_body(std::move(body))},
      {"responses", {{"200", bare_response("Updated")}, {"404", error_response("Not found")}}}};
}

}  // namespace

json hook_paths() {
  return json{{"/api/hooks", {{"get", list_operation()}, {"post", create_operation()}}},
              {"/api/hooks/{id}", {{"delete", delete_operation()}}},
              {"/api/hooks/{id}/toggle", {{"post", toggle_operation()}}}};
}

}  // namespace orv::api_http::openapi
