// The path items of the automation routes: list and create, and read,
// partly update, delete, run now and reset one automation by its id.
#include <string_view>
#include <utility>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

json with_default(std::string_view type, json value) {
  json schema = typed(type);
  schema["default"] = std::move(value);
  return schema;
}

// The create's body as the route reads it. The defaults are those the route
// applies to an absent key; an absent `actions` is stored as null, so it
// has none.
json create_body() {
  json properties{{"name", typed("string")},
                  {"description", nullable("string")},
                  {"trigger", typed("object")},
                  {"actions", typed("array")},
                  {"notify", nullable("object")},
                  {"interval_minutes", with_default("integer", 15)},
                  {"enabled", with_default("boolean", true)},
                  {"post_to_chat", with_default("boolean", false)},
                  {"max_events_per_run", with_default("integer", 5)}};
  return object_schema(std::move(properties), json::array({"name", "trigger"}));
}

// Every key of an update is optional and an absent one leaves its column
// alone, so nothing here has a default.
json update_body() {
  return object_schema({{"name", typed("string")},
                        {"description", typed("string")},
                        {"trigger", typed("object")},
                        {"actions", typed("array")},
                        {"notify", typed("object")},
                        {"interval_minutes", typed("integer")},
                        {"enabled", typed("boolean")},
                        {"post_to_chat", typed("boolean")},
                        {"max_events_per_run", typed("integer")}});
}

json list_operation() {
  json automations{{"type", "array"}, {"items", schema_ref("Automation")}};
  json answer =
      success_envelope({{"count", typed("integer")}, {"automations", std::move(automations)}});
  return json{{"summary", "List all automations"},
              {"operationId", "automationsList"},
              {"responses", {{"200", json_response("Automation list", std::move(answer))}}}};
}

json create_operation() {
  return json{{"summary", "Create an automation"},
              {"operationId", "automationsCreate"},
              {"requestBody", json_body(create_body())},
              {"responses", {{"200", bare_response("Created")}}}};
}

// An operation on one automation: the id parameter, the given answer and
// the not-found answer.
json by_id(std::string_view summary, std::string_view operation_id, std::string_view answer) {
  return json{
      {"summary", std::string(summary)},
      {"operationId", std::string(operation_id)},
      {"parameters", json::array({id_parameter()})},
      {"responses", {{"200", bare_response(answer)}, {"404", error_response("Not found")}}}};
}

}  // namespace

json automation_paths() {
  json update = by_id("Partial update of an automation", "automationsUpdate", "Updated");
  update["requestBody"] = json_body(update_body());
  return json{{"/api/automations", {{"get", list_operation()}, {"post", create_operation()}}},
              {"/api/automations/{id}",
               {{"get", by_id("Get automation with last 50 run records", "automationsGet",
                              "Automation + runs")},
                {"patch", std::move(update)},
                {"delete", by_id("Delete an automation", "automationsDelete", "Deleted")}}},
              {"/api/automations/{id}/run",
               {{"post", by_id("Queue automation for immediate execution (next worker tick ≤60s)",
                               "automationsTrigger", "Queued")}}},
              {"/api/automations/{id}/reset-state",
               {{"post", by_id("Clear automation runtime state and last_error",
                               "automationsResetState", "Cleared")}}}};
}

}  // namespace orv::api_http::openapi
