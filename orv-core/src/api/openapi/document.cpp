// The document handler: the root members, the three path items it builds
// itself (liveness, intent analysis, brain execution), the merge of every
// contribution into `paths`, and the pretty text.
#include "openapi/openapi.h"

#include <utility>

#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

// The API's address as the document names it; the daemon's port setting
// may move the listener, the document keeps the usual one.
constexpr std::string_view kServerUrl = "http://127.0.0.1:8766";

constexpr std::string_view kDescription =
    "Internal HTTP API on 127.0.0.1:8766. All routes except /health and /openapi.json require "
    "`Authorization: Bearer <console_token>` (read from `.orv/console.token`).";

json health_item() {
  json answer = object_schema({{"ok", typed("boolean")}, {"service", typed("string")}, {"version", typed("string")}});
  json operation{{"summary", "Liveness check"},
                 {"operationId", "health"},
                 // The one operation open without the console token.
                 {"security", json::array()},
                 {"responses", {{"200", json_response("OK", std::move(answer))}}}};
  return json{{"get", std::move(operation)}};
}

json intents_analyze_item() {
  json body = object_schema({{"query", typed("string")}}, json::array({"query"}));
  json operation{{"summary", "Analyze query intent without executing"},
                 {"operationId", "intentsAnalyze"},
                 {"requestBody", json_body(std::move(body))},
                 {"responses", {{"200", bare_response("Intent analysis")}}}};
  return json{{"post", std::move(operation)}};
}

json brain_execute_item() {
  json clean = typed("boolean");
  clean["default"] = false;
  // The memory hints read null and the empty text as absent.
  json body = object_schema({{"query", typed("string")},
                             {"clean", std::move(clean)},
                             {"memory_active_scope", nullable("string")},
                             {"memory_active_project", nullable("string")}},
                            json::array({"query"}));
  json operation{{"summary", "Execute query through BrainLoader (full intent routing + tool execution)"},
                 {"operationId", "brainExecute"},
                 {"requestBody", json_body(std::move(body))},
                 {"responses",
                  {{"200", bare_response("Execution result")}, {"500", error_response("Server error")}}}};
  return json{{"post", std::move(operation)}};
}

// A later contribution's item replaces an earlier one under the same path
// whole; the operations of the two are never merged.
void merge_into(json& paths, json contribution) {
  for (auto& [path, item] : contribution.items()) paths[path] = std::move(item);
}

}  // namespace

json document_value() {
  json paths = json::object();
  merge_into(paths, json{{"/health", health_item()}});
  merge_into(paths, memory_paths());
  merge_into(paths, json{{"/api/intents/analyze", intents_analyze_item()}});
  merge_into(paths, json{{"/api/brain/execute", brain_execute_item()}});
  merge_into(paths, server_paths());
  merge_into(paths, tool_paths());
  merge_into(paths, oauth_paths());
  merge_into(paths, automation_paths());
  merge_into(paths, schedule_paths());
  merge_into(paths, hook_paths());
  merge_into(paths, channel_paths());

  json root = json::object();
  root["openapi"] = "3.1.0";
  root["info"] = json{{"title", "orv Core API"}, {"version", ORV_VERSION}, {"description", kDescription}};
  root["servers"] = json::array({json{{"url", kServerUrl}}});
  root["security"] = json::array({json{{"bearerAuth", json::array()}}});
  root["components"] = components();
  root["paths"] = std::move(paths);
  return root;
}

Document document() {
  Document out{"application/json", {}};
  // Every text here is fixed UTF-8, so writing cannot fail; if it ever
  // did, the answer is an empty body rather than an error.
  try {
    out.body = document_value().dump(2, ' ', false);
  } catch (const nlohmann::json::exception&) {
    out.body.clear();
  }
  return out;
}

}  // namespace orv::api_http::openapi
