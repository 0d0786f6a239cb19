// The path items of the scheduled-task routes: list, create and delete.
#include <utility>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

json list_operation() {
  json tasks{{"type", "array"}, {"items", schema_ref("ScheduleTask")}};
  json answer = success_envelope({{"count", typed("integer")}, {"tasks", std::move(tasks)}});
  return json{{"summary", "List scheduled tasks"},
              {"operationId", "scheduleList"},
              {"responses", {{"200", json_response("Task list", std::move(answer))}}}};
}

// The body as the route reads it. `schedule` is read according to
// `schedule_type` (an interval, a delay, an instant or a cron text), so it
// carries no description of one kind; an absent `next_run_at` is computed
// and an absent `timezone` takes the kind's default.
json add_operation() {
  json properties{
      {"name", typed("string")},           {"schedule", typed("string")},
      {"schedule_type", typed("string")},  {"payload_type", typed("string")},
      {"payload", typed("string")},        {"one_shot", {{"type", "boolean"}, {"default", false}}},
      {"next_run_at", nullable("string")}, {"timezone", nullable("string")}};
  json body =
      object_schema(std::move(properties),
                    json::array({"name", "schedule", "schedule_type", "payload_type", "payload"}));
  return json{{"summary", "Create a scheduled task"},
              {"operationId", "scheduleAdd"},
              {"requestBody", json_body(std::move(body))},
              {"responses", {{"200", bare_response("Created")}}}};
}

json delete_operation() {
  return json{
      {"summary", "Delete a scheduled task"},
      {"operationId", "scheduleRemove"},
      {"parameters", json::array({id_parameter()})},
      {"responses", {{"200", bare_response("Deleted")}, {"404", error_response("Not found")}}}};
}

}  // namespace

json schedule_paths() {
  return json{{"/api/schedule", {{"get", list_operation()}, {"post", add_operation()}}},
              {"/api/schedule/{id}", {{"delete", delete_operation()}}}};
}

}  // namespace orv::api_http::openapi
