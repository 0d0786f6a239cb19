// The whole document as the handler builds and writes it: the root and its
// written order, the paths of every route family, the pretty text, the
// three path items the handler builds itself, and the rules that hold
// across the whole document (type arrays, references, operation ids).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "openapi/builder_test_support.h"
#include "openapi/openapi.h"

namespace orv::api_http::openapi {
namespace {

using nlohmann::json;

using test_support::keys_of;

// The keys written at one indentation, in the order of the text: the lines
// that begin with exactly `indent` spaces and a quotation mark.
std::vector<std::string> written_keys(const std::string& text, std::size_t indent) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.size() > indent + 1 && line.compare(0, indent, std::string(indent, ' ')) == 0 && line[indent] == '"') {
      out.push_back(line.substr(indent + 1, line.find('"', indent + 1) - indent - 1));
    }
    at = end + 1;
  }
  return out;
}

// Every value of the document with its JSON pointer, parents before
// children.
void walk(const json& value, const json::json_pointer& at,
          const std::function<void(const json::json_pointer&, const json&)>& visit) {
  visit(at, value);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) walk(member, at / key, visit);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) walk(value[i], at / i, visit);
  }
}

bool lower_camel_case(const std::string& id) {
  if (id.empty() || id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

class OpenapiDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    doc_ = new Document(document());
    value_ = new json(json::parse(doc_->body));
  }
  static void TearDownTestSuite() {
    delete doc_;
    delete value_;
  }
  static const std::string& text() { return doc_->body; }
  static const json& value() { return *value_; }

  static Document* doc_;
  static json* value_;
};
Document* OpenapiDocument::doc_ = nullptr;
json* OpenapiDocument::value_ = nullptr;

TEST_F(OpenapiDocument, RootHoldsItsSixMembersWrittenSorted) {
  EXPECT_EQ(written_keys(text(), 2),
            (std::vector<std::string>{"components", "info", "openapi", "paths", "security", "servers"}));
  EXPECT_EQ(value()["openapi"], "3.1.0");
  EXPECT_EQ(value()["servers"], json::parse(R"([{"url": "http://127.0.0.1:8766"}])"));
  EXPECT_EQ(value()["security"], json::parse(R"([{"bearerAuth": []}])"));
  EXPECT_EQ(value()["components"], components());
  EXPECT_EQ(value(), document_value());
}

TEST_F(OpenapiDocument, InfoNamesTheApiItsVersionAndTheToken) {
  const std::string description =
      "Internal HTTP API on 127.0.0.1:8766. All routes except /health and /openapi.json require "
      "`Authorization: Bearer <console_token>` (read from `.orv/console.token`).";
  EXPECT_EQ(description.size(), 162u);
  EXPECT_EQ(keys_of(value()["info"]), (std::vector<std::string>{"description", "title", "version"}));
  EXPECT_EQ(value()["info"]["title"], "orv Core API");
  EXPECT_EQ(value()["info"]["version"], "0.6.62");
  EXPECT_EQ(value()["info"]["description"], description);
}

// Every route family's paths, in the written (bytewise) order; the
// document does not describe itself.
TEST_F(OpenapiDocument, PathsAreTheTwentyNineRoutesWrittenSorted) {
  const std::vector<std::string> paths{
      "/api/automations",       "/api/automations/{id}",         "/api/automations/{id}/reset-state",
      "/api/automations/{id}/run", "/api/brain/execute",        "/api/hooks",
      "/api/hooks/{id}",        "/api/hooks/{id}/toggle",        "/api/intents/analyze",
      "/api/memory/flush",      "/api/memory/search",            "/api/oauth/callback",
      "/api/oauth/credentials", "/api/oauth/revoke",             "/api/oauth/start",
      "/api/oauth/status",      "/api/oauth/switch-account",     "/api/routing/stats",
      "/api/schedule",          "/api/schedule/{id}",            "/api/servers",
      "/api/servers/{name}",    "/api/servers/{name}/active",    "/api/tools",
      "/api/tools/call",        "/api/tools/{tool_name}/schema", "/api/v2/channels/turns",
      "/api/v2/memory/recall",  "/health",
  };
  EXPECT_EQ(keys_of(value()["paths"]), paths);
  const auto from = text().find("\n  \"paths\": {");
  const auto to = text().find("\n  \"security\": [");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(written_keys(text().substr(from, to - from), 4), paths);
  EXPECT_FALSE(value()["paths"].contains("/openapi.json"));
  EXPECT_EQ(text().find("\"/openapi.json\""), std::string::npos);
}

TEST_F(OpenapiDocument, TextIsThePrettySortedFormWithoutFinalLineBreak) {
  EXPECT_EQ(doc_->content_type, "application/json");
  ASSERT_GT(text().size(), 4u);
  EXPECT_EQ(text().substr(0, 4), "{\n  ");
  EXPECT_EQ(text().substr(text().size() - 2), "\n}");
  // Written again from its parse, sorted with two-space indentation: the
  // same bytes.
  EXPECT_EQ(value().dump(2), text());
  // Raw UTF-8 and an unescaped "/": no escape sequence but the ones JSON
  // demands.
  EXPECT_EQ(text().find("\\u"), std::string::npos);
  EXPECT_EQ(text().find("\\/"), std::string::npos);
  // Empty arrays stay on the line of their key.
  EXPECT_NE(text().find("\"bearerAuth\": []"), std::string::npos);
  const auto health = text().find("\"/health\": {");
  ASSERT_NE(health, std::string::npos);
  EXPECT_NE(text().find("\"security\": []", health), std::string::npos);
  // Built afresh, the same bytes every time.
  EXPECT_EQ(document().body, text());
}

TEST_F(OpenapiDocument, ItsOwnPathItems) {
  struct Case {
    const char* path;
    const char* item;
  };
  const Case cases[] = {
      {"/health", R"js({"get": {"summary": "Liveness check", "operationId": "health", "security": [],
          "responses": {"200": {"description": "OK", "content": {"application/json": {"schema": {
              "type": "object", "properties": {
                  "ok": {"type": "boolean"}, "service": {"type": "string"}, "version": {"type": "string"}}}}}}}}})js"},
      {"/api/intents/analyze", R"js({"post": {"summary": "Analyze query intent without executing",
          "operationId": "intentsAnalyze",
          "requestBody": {"required": true, "content": {"application/json": {"schema": {
              "type": "object", "required": ["query"], "properties": {"query": {"type": "string"}}}}}},
          "responses": {"200": {"description": "Intent analysis"}}}})js"},
      {"/api/brain/execute", R"js({"post": {
          "summary": "Execute query through BrainLoader (full intent routing + tool execution)",
          "operationId": "brainExecute",
          "requestBody": {"required": true, "content": {"application/json": {"schema": {
              "type": "object", "required": ["query"], "properties": {
                  "query": {"type": "string"}, "clean": {"type": "boolean", "default": false},
                  "memory_active_scope": {"type": ["string", "null"]},
                  "memory_active_project": {"type": ["string", "null"]}}}}}},
          "responses": {"200": {"description": "Execution result"},
              "500": {"description": "Server error", "content": {"application/json": {"schema": {
                  "$ref": "#/components/schemas/ErrEnvelope"}}}}}}})js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(value()["paths"][c.path], json::parse(c.item)) << value()["paths"][c.path].dump(2);
  }
}

// A type array names its own type first and "null" once, last.
TEST_F(OpenapiDocument, EveryTypeArrayListsNullLast) {
  std::size_t arrays = 0;
  walk(value(), json::json_pointer(), [&](const json::json_pointer& at, const json& v) {
    if (!v.is_object()) return;
    EXPECT_FALSE(v.contains("nullable")) << at.to_string();
    const auto type = v.find("type");
    if (type == v.end() || !type->is_array()) return;
    ++arrays;
    ASSERT_GE(type->size(), 2u) << at.to_string();
    EXPECT_EQ(type->back(), "null") << at.to_string() << " " << type->dump();
    EXPECT_EQ(std::count(type->begin(), type->end(), json("null")), 1) << at.to_string();
  });
  EXPECT_GT(arrays, 0u);
}

// A default keeps the JSON kind of its schema (15 and not "15", false and
// not "false").
bool of_type(const json& value, const std::string& type) {
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "string") return value.is_string();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "null") return value.is_null();
  return false;
}

TEST_F(OpenapiDocument, EveryDefaultHasTheKindOfItsSchema) {
  std::size_t defaults = 0;
  walk(value(), json::json_pointer(), [&](const json::json_pointer& at, const json& v) {
    if (!v.is_object() || !v.contains("default") || !v.contains("type")) return;
    ++defaults;
    const json& type = v["type"];
    bool fits = false;
    for (const json& t : type.is_array() ? type : json::array({type})) fits = fits || of_type(v["default"], t);
    EXPECT_TRUE(fits) << at.to_string() << " " << v.dump();
  });
  EXPECT_GT(defaults, 0u);
}

// References name a member of the document; a response entry is always a
// response object, never a reference in its place.
TEST_F(OpenapiDocument, EveryReferenceResolvesAndNoAnswerIsAReference) {
  std::set<std::string> named;
  walk(value(), json::json_pointer(), [&](const json::json_pointer& at, const json& v) {
    if (!v.is_object()) return;
    const auto ref = v.find("$ref");
    if (ref == v.end()) return;
    ASSERT_TRUE(ref->is_string()) << at.to_string();
    const std::string target = ref->get<std::string>();
    ASSERT_EQ(target.rfind("#/", 0), 0u) << at.to_string();
    EXPECT_TRUE(value().contains(json::json_pointer(target.substr(1)))) << at.to_string() << " " << target;
    named.insert(target);
  });
  for (const auto& [path, item] : value()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) {
      for (const auto& [code, answer] : operation["responses"].items()) {
        SCOPED_TRACE(method + " " + path + " " + code);
        EXPECT_FALSE(answer.contains("$ref"));
        EXPECT_TRUE(answer.contains("description"));
      }
    }
  }
  // Held although nothing names it.
  EXPECT_TRUE(value()["components"]["schemas"].contains("AutomationRun"));
  EXPECT_EQ(named.count("#/components/schemas/AutomationRun"), 0u);
}

TEST_F(OpenapiDocument, OperationIdsAreUniqueLowerCamelCase) {
  std::set<std::string> ids;
  const std::set<std::string> methods{"get", "post", "patch", "delete"};
  for (const auto& [path, item] : value()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) {
      SCOPED_TRACE(method + " " + path);
      EXPECT_EQ(methods.count(method), 1u);
      ASSERT_TRUE(operation.contains("operationId"));
      const std::string id = operation["operationId"].get<std::string>();
      EXPECT_TRUE(lower_camel_case(id)) << id;
      EXPECT_TRUE(ids.insert(id).second) << "twice: " << id;
      EXPECT_TRUE(operation["summary"].is_string());
    }
  }
}

}  // namespace
}  // namespace orv::api_http::openapi
