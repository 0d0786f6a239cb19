// The path items of the memory routes: the deprecated unscoped search, the
// flush of a posted session and the principal-scoped recall that succeeds
// the search.
#include <utility>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

json search_item() {
  json body = object_schema({{"query", typed("string")},
                             {"top_k", {{"type", "integer"}, {"default", 10}}},
                             {"scope", nullable("string")},
                             {"project", nullable("string")}},
                            json::array({"query"}));
  // The hits are memory's own search results; their shape is not fixed here.
  json answer = success_envelope(
      {{"query", typed("string")}, {"count", typed("integer")}, {"results", typed("array")}});
  json operation{{"summary", "Semantic memory search"},
                 {"operationId", "memorySearch"},
                 {"requestBody", json_body(std::move(body))},
                 {"responses", {{"200", json_response("Search results", std::move(answer))}}}};
  return json{{"post", std::move(operation)}};
}

// The route needs the transcript (the empty text included), so the body and
// its one member are required.
json flush_item() {
  json body = object_schema({{"session_text", typed("string")}}, json::array({"session_text"}));
  json operation{{"summary", "Trigger session memory extraction"},
                 {"operationId", "memoryFlush"},
                 {"requestBody", json_body(std::move(body))},
                 {"responses", {{"200", bare_response("Flush queued")}}}};
  return json{{"post", std::move(operation)}};
}

// All surfaces, some surfaces, or one conversation. The route reads any
// text as the first form; the document names the one that means "all".
json scope_filter() {
  json all{{"type", "string"}, {"enum", json::array({"all"})}};
  json surfaces = object_schema({{"surfaces", {{"type", "array"}, {"items", typed("string")}}}},
                                json::array({"surfaces"}));
  json conversation =
      object_schema({{"conversation_id", typed("string")}}, json::array({"conversation_id"}));
  return json{
      {"description",
       "All-surfaces, surface-restricted, or single-conversation. Phase 2 ships single-surface "
       "(surfaces[0]); multi-surface arrays deferred to Phase 3."},
      {"oneOf", json::array({std::move(all), std::move(surfaces), std::move(conversation)})}};
}

json recall_item() {
  json properties{{"principal_id",
                   {{"type", json::array({"string", "null"})},
                    {"description",
                     "If absent, defaults to is_self principal (Phase 2.5 enables hard-filter)."}}},
                  {"tenant_id",
                   {{"type", "string"},
                    {"default", "self"},
                    {"description",
                     "Tenant for multi-tenant SaaS hedge (§11). Single-install always 'self'."}}},
                  {"query", typed("string")},
                  {"scope_filter", scope_filter()},
                  {"k", {{"type", "integer"}, {"default", 5}, {"minimum", 1}, {"maximum", 100}}},
                  {"max_age_secs", nullable("integer")},
                  {"include_unverified", {{"type", "boolean"}, {"default", false}}},
                  {"provenance", {{"type", "boolean"}, {"default", true}}},
                  {"project", nullable("string")}};
  json body = object_schema(std::move(properties), json::array({"query"}));

  json hit{{"type", "object"},
           {"description",
            "SearchResult fields plus `surface` and `provenance_scope` when provenance=true."}};
  json data{
      {"items", {{"type", "array"}, {"items", std::move(hit)}}},
      {"latency_ms", typed("integer")},
      {"fallback_path",
       {{"type", json::array({"string", "null"})},
        {"enum", json::array({nullptr, "rrf-only", "cache", "empty"})},
        {"description",
         "Phase 5: emitted when SLO ceiling triggers a degraded path. Phase 2 always null."}}},
      {"slo_state",
       {{"type", "string"},
        {"enum", json::array({"warm", "cold", "recovery"})},
        {"description", "Phase 5: reflects daemon health. Phase 2 always 'warm'."}}}};

  json operation{
      {"summary", "Recall memory scoped to a principal (continuity v2 chokepoint)"},
      {"operationId", "memoryRecall"},
      {"description",
       "Canonical read API. Successor to POST /api/memory/search; that legacy endpoint emits "
       "Deprecation/Sunset headers pointing here."},
      {"requestBody", json_body(std::move(body))},
      {"responses",
       {{"200", json_response("Recall results", success_envelope(std::move(data)))},
        {"400", error_response("Bad request")},
        {"500", error_response("Server error")}}}};
  return json{{"post", std::move(operation)}};
}

}  // namespace

json memory_paths() {
  return json{{"/api/memory/search", search_item()},
              {"/api/memory/flush", flush_item()},
              {"/api/v2/memory/recall", recall_item()}};
}

}  // namespace orv::api_http::openapi
