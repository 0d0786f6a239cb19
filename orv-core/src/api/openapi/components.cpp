// The document's `components`: the console token's bearer scheme and the six
// shared schemas the path items refer to. Each schema follows what its route
// actually answers, so a row the route lists validates against it.
#include "openapi/openapi.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

// One property of a row schema: its name and the schema of its value.
struct Property {
  std::string_view name;
  json schema;
};

json object_of(std::initializer_list<Property> properties) {
  json members = json::object();
  for (const Property& p : properties) members[std::string(p.name)] = p.schema;
  return object_schema(std::move(members));
}

json err_envelope() {
  json ok = typed("boolean");
  ok["enum"] = json::array({false});
  return object_of({{"ok", std::move(ok)}, {"error", typed("string")}});
}

// A stored JSON column that does not decode is answered as null, so each of
// the four JSON members admits null beside its usual kind.
json automation() {
  return object_of({
      {"id", typed("integer")},
      {"name", typed("string")},
      {"description", nullable("string")},
      {"trigger", nullable("object")},
      {"actions", nullable("array")},
      {"notify", nullable("object")},
      {"state", nullable("object")},
      {"enabled", typed("boolean")},
      {"interval_minutes", typed("integer")},
      {"last_run_at", nullable("string")},
      {"next_run_at", nullable("string")},
      {"last_error", nullable("string")},
      {"run_count", typed("integer")},
      {"post_to_chat", typed("boolean")},
      {"created_at", typed("string")},
      {"updated_at", nullable("string")},
      {"consecutive_failures", typed("integer")},
      {"auto_disabled_at", nullable("string")},
      {"max_events_per_run", typed("integer")},
      {"last_events_matched", nullable("integer")},
  });
}

json automation_run() {
  return object_of({
      {"id", typed("integer")},
      {"started_at", typed("string")},
      {"finished_at", nullable("string")},
      {"trigger_result", nullable("object")},
      {"actions_result", nullable("object")},
      {"events_matched", typed("integer")},
      {"success", typed("boolean")},
      {"error", nullable("string")},
  });
}

// `hook_config` is the stored text decoded as whatever JSON it holds (rows
// written by other tools hold numbers or strings), or null.
json hook() {
  json any_value{{"type", json::array({"array", "boolean", "number", "object", "string", "null"})}};
  return object_of({
      {"id", typed("integer")},
      {"name", typed("string")},
      {"event_name", typed("string")},
      {"matcher_type", nullable("string")},
      {"matcher_value", nullable("string")},
      {"hook_type", typed("string")},
      {"hook_command", typed("string")},
      {"hook_config", std::move(any_value)},
      {"priority", typed("integer")},
      {"enabled", typed("boolean")},
  });
}

json schedule_task() {
  return object_of({
      {"id", typed("integer")},
      {"name", typed("string")},
      {"schedule", typed("string")},
      {"schedule_type", typed("string")},
      {"payload", typed("string")},
      {"enabled", typed("boolean")},
      {"one_shot", typed("boolean")},
      {"next_run_at", nullable("string")},
      {"last_run_at", nullable("string")},
  });
}

json server() {
  return object_of({
      {"name", typed("string")},
      {"connection_type", typed("string")},
      {"connection_config", nullable("string")},
      {"active", typed("boolean")},
      {"health", nullable("string")},
  });
}

}  // namespace

json components() {
  json out = json::object();
  out["securitySchemes"] = json{{"bearerAuth", {{"type", "http"}, {"scheme", "bearer"}}}};
  json schemas = json::object();
  schemas["ErrEnvelope"] = err_envelope();
  schemas["Automation"] = automation();
  schemas["AutomationRun"] = automation_run();
  schemas["Hook"] = hook();
  schemas["ScheduleTask"] = schedule_task();
  schemas["Server"] = server();
  out["schemas"] = std::move(schemas);
  return out;
}

}  // namespace orv::api_http::openapi
