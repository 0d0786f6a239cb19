// The server, tool and OAuth path items of the OpenAPI document: which
// operations each builder holds with their texts and answers, the request
// bodies the routes read, and the parameters.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "openapi/builder_test_support.h"
#include "openapi/openapi.h"

namespace orv::api_http::openapi {
namespace {

using nlohmann::json;
using test_support::Builder;
using test_support::operation_of;

struct Answer {
  std::string code;
  std::string description;
  bool error;
  bool content;  // a success answer that describes its body
};

struct Operation {
  Builder builder;
  std::string path;
  std::string method;
  std::string operation_id;
  std::string summary;
  std::vector<Answer> answers;
  bool body;
  bool is_public;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {server_paths, "/api/servers", "get", "serversList", "List registered MCP servers",
       {{"200", "Server list", false, true}}, false, false},
      {server_paths, "/api/servers", "post", "serversRegister", "Register (upsert) an MCP server",
       {{"200", "Registered", false, false}}, true, false},
      {server_paths, "/api/servers/{name}", "delete", "serversRemove", "Remove an MCP server",
       {{"200", "Deleted", false, false}, {"404", "Not found", true, false}}, false, false},
      {server_paths, "/api/servers/{name}/active", "patch", "serversSetActive", "Toggle server active status",
       {{"200", "Updated", false, false}, {"404", "Not found", true, false}}, true, false},
      {server_paths, "/api/routing/stats", "get", "routingStats",
       "Routing feedback statistics (stub \xE2\x80\x94 full stats via /api/brain/execute)",
       {{"200", "Stats", false, false}}, false, false},
      {tool_paths, "/api/tools", "get", "toolsList", "List available MCP tools",
       {{"200", "Tool list", false, true}}, false, false},
      {tool_paths, "/api/tools/{tool_name}/schema", "get", "toolsSchema", "Get a single tool's JSON schema",
       {{"200", "Tool schema", false, false}, {"404", "Not found", true, false}}, false, false},
      {tool_paths, "/api/tools/call", "post", "toolsCall", "Call an MCP tool directly",
       {{"200", "Tool result with duration_ms", false, false}, {"500", "Server error", true, false}}, true, false},
      {oauth_paths, "/api/oauth/status", "get", "oauthStatus", "OAuth connection status for all servers",
       {{"200", "Per-server OAuth status", false, false}}, false, false},
      {oauth_paths, "/api/oauth/credentials", "post", "oauthCredentials", "Save manual credentials for a server",
       {{"200", "Saved", false, false}, {"404", "Not found", true, false}}, true, false},
      {oauth_paths, "/api/oauth/start", "post", "oauthStart",
       "Begin OAuth authorization flow \xE2\x80\x94 returns redirect_url", {{"200", "Auth URL", false, false}}, true,
       false},
      {oauth_paths, "/api/oauth/callback", "get", "oauthCallback",
       "OAuth callback \xE2\x80\x94 exchanges code for token",
       {{"200", "Token stored; HTML success page", false, false}}, false, true},
      {oauth_paths, "/api/oauth/revoke", "post", "oauthRevoke", "Revoke OAuth tokens and disconnect a server",
       {{"200", "Revoked", false, false}, {"404", "Not found", true, false}}, true, false},
      {oauth_paths, "/api/oauth/switch-account", "post", "oauthSwitchAccount",
       "Clear OAuth tokens and restart auth flow (switch account)",
       {{"200", "Cleared", false, false}, {"404", "Not found", true, false}}, true, false},
  };
  return table;
}

TEST(ServerToolOauthPaths, EachBuilderHoldsExactlyItsOperations) {
  for (Builder builder : {server_paths, tool_paths, oauth_paths}) {
    const json paths = builder();
    ASSERT_TRUE(paths.is_object());
    std::set<std::pair<std::string, std::string>> expected, built;
    for (const auto& op : operations())
      if (op.builder == builder) expected.emplace(op.path, op.method);
    for (const auto& [path, item] : paths.items())
      for (const auto& [method, operation] : item.items()) built.emplace(path, method);
    EXPECT_EQ(built, expected) << paths.dump(2);
  }
}

TEST(ServerToolOauthPaths, OperationsCarryTheirTextsAndAnswers) {
  const json envelope = json::parse(R"({"$ref": "#/components/schemas/ErrEnvelope"})");
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.method + " " + op.path);
    json operation = operation_of(op.builder, op.path, op.method);
    ASSERT_FALSE(operation.empty());
    EXPECT_EQ(operation.value("operationId", ""), op.operation_id);
    EXPECT_EQ(operation.value("summary", ""), op.summary);
    EXPECT_FALSE(operation.contains("description"));
    EXPECT_FALSE(operation.contains("tags"));
    // Only the public callback overrides the root's bearer requirement.
    if (op.is_public) {
      EXPECT_EQ(operation["security"], json::array());
    } else {
      EXPECT_FALSE(operation.contains("security"));
    }

    ASSERT_TRUE(operation.contains("responses"));
    json responses = operation["responses"];
    EXPECT_EQ(responses.size(), op.answers.size()) << responses.dump(2);
    for (const auto& answer : op.answers) {
      SCOPED_TRACE(answer.code);
      ASSERT_TRUE(responses.contains(answer.code)) << responses.dump(2);
      json response = responses[answer.code];
      EXPECT_FALSE(response.contains("$ref"));
      EXPECT_EQ(response.value("description", ""), answer.description);
      if (answer.error) {
        EXPECT_EQ(response.size(), 2u) << response.dump();
        EXPECT_EQ(response["content"], json({{"application/json", {{"schema", envelope}}}})) << response.dump();
      } else {
        EXPECT_EQ(response.contains("content"), answer.content) << response.dump();
      }
    }

    EXPECT_EQ(operation.contains("requestBody"), op.body);
    if (op.body) {
      json body = operation["requestBody"];
      EXPECT_EQ(body["required"], json(true));
      ASSERT_EQ(body["content"].size(), 1u);
      EXPECT_TRUE(body["content"].contains("application/json"));
    }
  }
}

// The request bodies as the routes read them: required keys in order,
// "null" after the value's own type where a key may be null, and the
// tagged transport of the registration.
TEST(ServerToolOauthPaths, RequestBodiesFollowTheRoutesRecords) {
  struct Case {
    Builder builder;
    std::string path;
    std::string method;
    std::string schema;
  };
  const std::string server_name = R"({"type": "object", "required": ["server_name"],
                                      "properties": {"server_name": {"type": "string"}}})";
  const std::vector<Case> cases = {
      {server_paths, "/api/servers", "post", R"({
        "type": "object", "required": ["name", "connection_type"],
        "properties": {
          "name": {"type": "string"},
          "connection_type": {"oneOf": [
            {"type": "object", "required": ["STDIO"], "additionalProperties": false,
             "properties": {"STDIO": {"type": "object", "required": ["command", "args"],
               "properties": {"command": {"type": "string"},
                              "args": {"type": "array", "items": {"type": "string"}}}}}},
            {"type": "object", "required": ["HTTP"], "additionalProperties": false,
             "properties": {"HTTP": {"type": "object", "required": ["url"],
               "properties": {"url": {"type": "string"},
                              "headers": {"type": ["object", "null"], "additionalProperties": {"type": "string"}},
                              "transport": {"type": ["string", "null"]}}}}},
            {"type": "object", "required": ["DOCKER_GATEWAY"], "additionalProperties": false,
             "properties": {"DOCKER_GATEWAY": {"type": "object", "required": ["servers", "transport"],
               "properties": {"servers": {"type": "array", "items": {"type": "string"}},
                              "transport": {"type": "string"},
                              "port": {"type": ["integer", "null"], "minimum": 0, "maximum": 65535}}}}}
          ]},
          "description": {"type": ["string", "null"]},
          "install_method": {"type": ["string", "null"]},
          "tags": {"type": ["array", "null"], "items": {"type": "string"}}
        }})"},
      {server_paths, "/api/servers/{name}/active", "patch",
       R"({"type": "object", "required": ["active"], "properties": {"active": {"type": "boolean"}}})"},
      {tool_paths, "/api/tools/call", "post", R"({
        "type": "object", "required": ["server", "tool"],
        "properties": {"server": {"type": "string"}, "tool": {"type": "string"},
                       "args": {"type": ["object", "null"], "default": null}}})"},
      {oauth_paths, "/api/oauth/credentials", "post", R"({
        "type": "object", "required": ["server_name", "api_key"],
        "properties": {"server_name": {"type": "string"}, "api_key": {"type": "string"},
                       "header_name": {"type": ["string", "null"]},
                       "header_format": {"type": ["string", "null"]}}})"},
      {oauth_paths, "/api/oauth/start", "post", R"({
        "type": "object", "required": ["server_name", "mcp_url", "redirect_uri"],
        "properties": {"server_name": {"type": "string"}, "mcp_url": {"type": "string"},
                       "redirect_uri": {"type": "string"},
                       "client_id": {"type": ["string", "null"]},
                       "client_secret": {"type": ["string", "null"]}}})"},
      {oauth_paths, "/api/oauth/revoke", "post", server_name},
      {oauth_paths, "/api/oauth/switch-account", "post", server_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    json operation = operation_of(c.builder, c.path, c.method);
    ASSERT_TRUE(operation.contains("requestBody"));
    EXPECT_EQ(operation["requestBody"]["content"]["application/json"].dump(2),
              json({{"schema", json::parse(c.schema)}}).dump(2));
  }
}

// Arrays keep their order, so the parameters are compared as written.
TEST(ServerToolOauthPaths, ParametersAreListedInOrder) {
  struct Case {
    Builder builder;
    std::string path;
    std::string method;
    std::string parameters;
  };
  const std::string server_name = R"([{"name": "name", "in": "path", "required": true,
                                       "schema": {"type": "string"}}])";
  const std::vector<Case> cases = {
      {server_paths, "/api/servers/{name}", "delete", server_name},
      {server_paths, "/api/servers/{name}/active", "patch", server_name},
      {tool_paths, "/api/tools", "get", R"([
        {"name": "server", "in": "query", "schema": {"type": "string"}},
        {"name": "search", "in": "query", "schema": {"type": "string"}}])"},
      {tool_paths, "/api/tools/{tool_name}/schema", "get",
       R"([{"name": "tool_name", "in": "path", "required": true, "schema": {"type": "string"}}])"},
      // The provider answers with code and state, or with error alone.
      {oauth_paths, "/api/oauth/callback", "get", R"([
        {"name": "code", "in": "query", "required": false, "schema": {"type": "string"}},
        {"name": "state", "in": "query", "required": false, "schema": {"type": "string"}},
        {"name": "error", "in": "query", "required": false, "schema": {"type": "string"}}])"},
  };
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    listed.emplace(c.path, c.method);
    json operation = operation_of(c.builder, c.path, c.method);
    ASSERT_TRUE(operation.contains("parameters"));
    EXPECT_EQ(operation["parameters"].dump(2), json::parse(c.parameters).dump(2));
  }
  for (const auto& op : operations()) {
    if (!listed.contains({op.path, op.method})) {
      EXPECT_FALSE(operation_of(op.builder, op.path, op.method).contains("parameters")) << op.path;
    }
  }
}

// The list answers describe what the routes send: `Server` items for the
// servers, and tool entries left open.
TEST(ServerToolOauthPaths, ListAnswersDescribeTheRoutesBodies) {
  struct Case {
    Builder builder;
    std::string path;
    std::string schema;
  };
  const std::vector<Case> cases = {
      {server_paths, "/api/servers", R"({
        "type": "object",
        "properties": {"ok": {"type": "boolean"},
                       "data": {"type": "object",
                                "properties": {"count": {"type": "integer"},
                                               "servers": {"type": "array",
                                                           "items": {"$ref": "#/components/schemas/Server"}}}}}})"},
      {tool_paths, "/api/tools", R"({
        "type": "object",
        "properties": {"ok": {"type": "boolean"},
                       "data": {"type": "object",
                                "properties": {"count": {"type": "integer"}, "tools": {"type": "array"}}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json operation = operation_of(c.builder, c.path, "get");
    EXPECT_EQ(operation["responses"]["200"]["content"].dump(2),
              json({{"application/json", {{"schema", json::parse(c.schema)}}}}).dump(2));
  }
}

}  // namespace
}  // namespace orv::api_http::openapi
