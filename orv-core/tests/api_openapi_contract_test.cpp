// The request bodies of the served OpenAPI document against the real
// daemon's routes: a client that sends only what the document requires, or
// every member it documents, each value of its documented type, must get
// past the route's body reader. The route may still say no to what the body
// names (400, 404, 500, 503), but a 415 or 422 means the document promises
// a body the route does not take.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/api_daemon.h"

namespace orv {
namespace {

using json = nlohmann::json;
using testing::ApiDaemon;

// `schema` with its "$ref"s followed into the document's components.
const json& resolved(const json& doc, const json& schema) {
  const json* at = &schema;
  for (int hops = 0; at->is_object() && at->contains("$ref") && hops < 8; ++hops) {
    const std::string ref = (*at)["$ref"];
    at = &doc.at(json::json_pointer(ref.substr(ref.find('#') + 1)));
  }
  return *at;
}

// The first type a schema names ("null" stands last in a type array).
std::string first_type(const json& schema) {
  if (!schema.contains("type")) return schema.contains("properties") ? "object" : "";
  const json& type = schema["type"];
  return type.is_array() ? type.at(0).get<std::string>() : type.get<std::string>();
}

// Which members of an object a value holds: the required ones only, or
// every documented one.
enum class Members { kRequired, kAll };

// The least value the schema documents: the first alternative of a oneOf
// or anyOf, the first enum member, the minimum, a text of at least
// minLength, and of an object the members asked for.
json least_value(const json& doc, const json& schema_or_ref, Members members) {
  const json& schema = resolved(doc, schema_or_ref);
  if (schema.contains("const")) return schema["const"];
  if (schema.contains("enum")) return schema["enum"].at(0);
  for (const char* choice : {"oneOf", "anyOf"})
    if (schema.contains(choice)) return least_value(doc, schema[choice].at(0), members);
  const std::string type = first_type(schema);
  if (type == "string") {
    const std::string format = schema.value("format", "");
    if (format == "date-time") return "2026-01-01T00:00:00Z";
    if (format == "uri" || format == "url") return "http://127.0.0.1:9/probe";
    std::string text = "probe";
    const std::size_t least = schema.value("minLength", std::size_t{0});
    while (text.size() < least) text += 'x';
    return text;
  }
  if (type == "integer" || type == "number") {
    if (schema.contains("minimum")) return schema["minimum"];
    if (schema.contains("exclusiveMinimum")) return schema["exclusiveMinimum"].get<long long>() + 1;
    return 1;
  }
  if (type == "boolean") return true;
  if (type == "null") return nullptr;
  if (type == "array") {
    json out = json::array();
    const std::size_t least = schema.value("minItems", std::size_t{0});
    for (std::size_t i = 0; i < least; ++i) out.push_back(least_value(doc, schema.value("items", json::object()), members));
    return out;
  }
  json out = json::object();
  const json properties = schema.value("properties", json::object());
  if (members == Members::kAll) {
    for (const auto& [key, property] : properties.items()) out[key] = least_value(doc, property, members);
    return out;
  }
  for (const auto& name : schema.value("required", json::array())) {
    const std::string key = name.get<std::string>();
    out[key] = least_value(doc, properties.value(key, json::object()), members);
  }
  return out;
}

// The path with its parameters filled: {id} is 1, any other a plain name.
std::string filled(std::string path) {
  for (std::size_t open; (open = path.find('{')) != std::string::npos;) {
    const std::size_t close = path.find('}', open);
    const std::string name = path.substr(open + 1, close - open - 1);
    path.replace(open, close - open + 1, name == "id" ? "1" : "probe");
  }
  return path;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

TEST(ApiOpenApiContract, EveryDocumentedLeastBodyGetsPastTheRoutesReader) {
  ApiDaemon daemon;
  ASSERT_TRUE(daemon.wait_listening()) << daemon.stderr_text();
  const auto served = daemon.get("/openapi.json", {}, ApiDaemon::kNoToken);
  ASSERT_EQ(served.status, 200) << served.body;
  const json doc = json::parse(served.body);

  int rows = 0;
  for (const auto& [path, item] : doc.at("paths").items()) {
    for (const auto& [method, operation] : item.items()) {
      if (!operation.is_object() || !operation.contains("requestBody")) continue;
      const json& body_schema = operation["requestBody"].at("content").at("application/json").at("schema");
      const std::string target = filled(path);
      ++rows;
      // The required members alone, then every documented member: an
      // optional one of the wrong type is refused as surely as a missing one.
      for (Members members : {Members::kRequired, Members::kAll}) {
        const json body = least_value(doc, body_schema, members);
        SCOPED_TRACE(upper(method) + " " + target + " " + body.dump());
        const auto reply = daemon.send(upper(method), target, body.dump());
        ASSERT_NE(reply.status, -1) << reply.error;
        EXPECT_NE(reply.status, 415) << reply.body;
        EXPECT_NE(reply.status, 422) << reply.body;
      }
    }
  }
  EXPECT_GT(rows, 0) << "the document describes no request body";
}

}  // namespace
}  // namespace orv
