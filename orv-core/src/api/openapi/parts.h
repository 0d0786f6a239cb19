// Small pieces the path builders and the components share: schema
// references, nullable types, request bodies, answers and the id parameter.
// Included only by this module's sources.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orv::api_http::openapi {

using nlohmann::json;

// {"$ref": "#/components/schemas/<name>"}
inline json schema_ref(std::string_view name) {
  return json{{"$ref", "#/components/schemas/" + std::string(name)}};
}

// {"type": [<type>, "null"]}: the form of every member that may be null.
inline json nullable(std::string_view type) {
  return json{{"type", json::array({std::string(type), "null"})}};
}

// {"type": <type>}
inline json typed(std::string_view type) { return json{{"type", std::string(type)}}; }

// {"type": "object", "properties": {...}}, with "required" when given.
inline json object_schema(json properties, json required = nullptr) {
  json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.is_null()) schema["required"] = std::move(required);
  return schema;
}

// A JSON request body with the given schema.
inline json json_body(json schema, bool required = true) {
  return json{{"required", required}, {"content", {{"application/json", {{"schema", std::move(schema)}}}}}};
}

// A response object with a described JSON body.
inline json json_response(std::string_view description, json schema) {
  return json{{"description", std::string(description)},
              {"content", {{"application/json", {{"schema", std::move(schema)}}}}}};
}

// A response object that describes no body.
inline json bare_response(std::string_view description) {
  return json{{"description", std::string(description)}};
}

// An error answer: a response object whose JSON body is the ErrEnvelope
// schema ("Bad request", "Not found", "Server error" where no text is
// given elsewhere).
inline json error_response(std::string_view description) {
  return json_response(description, schema_ref("ErrEnvelope"));
}

// A required path parameter: {"name", "in": "path", "required": true, "schema"}.
inline json path_parameter(std::string_view name, std::string_view type) {
  return json{{"name", std::string(name)}, {"in", "path"}, {"required", true}, {"schema", typed(type)}};
}

// The one parameter of every operation on a path with "{id}".
inline json id_parameter() { return path_parameter("id", "integer"); }

// The schema of a success answer, {"ok": ..., "data": {...}}; neither
// object lists required members. `ok` is a plain boolean unless given.
inline json success_envelope(json data_properties, json ok = typed("boolean")) {
  return object_schema(json{{"ok", std::move(ok)}, {"data", object_schema(std::move(data_properties))}});
}

}  // namespace orv::api_http::openapi
