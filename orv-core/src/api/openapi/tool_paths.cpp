// The path items of the tool routes: list the stored catalogue, read one
// tool's schema, and call a tool on a registered server.
#include <string_view>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

// The list filters are optional, written without a `required` member.
json query_filter(std::string_view name) {
  return json{{"name", std::string(name)}, {"in", "query"}, {"schema", typed("string")}};
}

json list_answer() {
  json data = object_schema({{"count", typed("integer")}, {"tools", typed("array")}});
  return object_schema({{"ok", typed("boolean")}, {"data", std::move(data)}});
}

// The route hands `args` to the tool unchanged and takes an absent or null
// value as null, so null is admitted and is what leaving it out means.
json call_body() {
  json args = nullable("object");
  args["default"] = nullptr;
  return object_schema({{"server", typed("string")}, {"tool", typed("string")}, {"args", std::move(args)}},
                       json::array({"server", "tool"}));
}

}  // namespace

json tool_paths() {
  json paths = json::object();
  paths["/api/tools"] = {
      {"get",
       {{"summary", "List available MCP tools"},
        {"operationId", "toolsList"},
        {"parameters", json::array({query_filter("server"), query_filter("search")})},
        {"responses", {{"200", json_response("Tool list", list_answer())}}}}}};
  paths["/api/tools/{tool_name}/schema"] = {
      {"get",
       {{"summary", "Get a single tool's JSON schema"},
        {"operationId", "toolsSchema"},
        {"parameters", json::array({path_parameter("tool_name", "string")})},
        {"responses", {{"200", bare_response("Tool schema")}, {"404", error_response("Not found")}}}}}};
  paths["/api/tools/call"] = {
      {"post",
       {{"summary", "Call an MCP tool directly"},
        {"operationId", "toolsCall"},
        {"requestBody", json_body(call_body())},
        {"responses",
         {{"200", bare_response("Tool result with duration_ms")}, {"500", error_response("Server error")}}}}}};
  return paths;
}

}  // namespace orv::api_http::openapi
