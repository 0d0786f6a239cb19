// The path items of the server routes: list and register servers, remove
// one, switch it on or off, and the routing-statistics note.
#include <string_view>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

json string_list() { return json{{"type", "array"}, {"items", typed("string")}}; }

// One transport variant as the registration reads it: an object whose only
// key is the tag, holding the variant's fields. A second key is refused by
// the reader, hence no other properties; inside the variant unknown keys
// are skipped, so the fields stay open.
json tagged_transport(std::string_view tag, json fields, json required) {
  json tagged = object_schema({{std::string(tag), object_schema(std::move(fields), std::move(required))}},
                              json::array({std::string(tag)}));
  tagged["additionalProperties"] = false;
  return tagged;
}

json connection_type_schema() {
  json header_map = nullable("object");
  header_map["additionalProperties"] = typed("string");
  json port = nullable("integer");
  port["minimum"] = 0;
  port["maximum"] = 65535;
  return json{{"oneOf", json::array({
                            tagged_transport("STDIO", {{"command", typed("string")}, {"args", string_list()}},
                                             json::array({"command", "args"})),
                            tagged_transport("HTTP",
                                             {{"url", typed("string")},
                                              {"headers", std::move(header_map)},
                                              {"transport", nullable("string")}},
                                             json::array({"url"})),
                            tagged_transport("DOCKER_GATEWAY",
                                             {{"servers", string_list()},
                                              {"transport", typed("string")},
                                              {"port", std::move(port)}},
                                             json::array({"servers", "transport"})),
                        })}};
}

json servers_item() {
  json tags = nullable("array");
  tags["items"] = typed("string");
  json list_data = object_schema({{"count", typed("integer")},
                                  {"servers", {{"type", "array"}, {"items", schema_ref("Server")}}}});
  json list_answer = object_schema({{"ok", typed("boolean")}, {"data", std::move(list_data)}});
  json register_body = object_schema({{"name", typed("string")},
                                      {"connection_type", connection_type_schema()},
                                      {"description", nullable("string")},
                                      {"install_method", nullable("string")},
                                      {"tags", std::move(tags)}},
                                     json::array({"name", "connection_type"}));
  return json{
      {"get",
       {{"summary", "List registered MCP servers"},
        {"operationId", "serversList"},
        {"responses", {{"200", json_response("Server list", std::move(list_answer))}}}}},
      {"post",
       {{"summary", "Register (upsert) an MCP server"},
        {"operationId", "serversRegister"},
        {"requestBody", json_body(std::move(register_body))},
        {"responses", {{"200", bare_response("Registered")}}}}},
  };
}

json server_name_parameters() { return json::array({path_parameter("name", "string")}); }

}  // namespace

json server_paths() {
  json paths = json::object();
  paths["/api/servers"] = servers_item();
  paths["/api/servers/{name}"] = {
      {"delete",
       {{"summary", "Remove an MCP server"},
        {"operationId", "serversRemove"},
        {"parameters", server_name_parameters()},
        {"responses", {{"200", bare_response("Deleted")}, {"404", error_response("Not found")}}}}}};
  paths["/api/servers/{name}/active"] = {
      {"patch",
       {{"summary", "Toggle server active status"},
        {"operationId", "serversSetActive"},
        {"parameters", server_name_parameters()},
        {"requestBody", json_body(object_schema({{"active", typed("boolean")}}, json::array({"active"})))},
        {"responses", {{"200", bare_response("Updated")}, {"404", error_response("Not found")}}}}}};
  paths["/api/routing/stats"] = {
      {"get",
       {{"summary", "Routing feedback statistics (stub — full stats via /api/brain/execute)"},
        {"operationId", "routingStats"},
        {"responses", {{"200", bare_response("Stats")}}}}}};
  return paths;
}

}  // namespace orv::api_http::openapi
