// The hook, memory, channel-turn, schedule and automation path items of the
// OpenAPI document: the operations each builder holds with their texts and
// answers, the request bodies the routes read, the success bodies they
// send, and the written bytes of the texts outside ASCII.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "continuity/surface.h"
#include "openapi/builder_test_support.h"
#include "openapi/openapi.h"

namespace orv::api_http::openapi {
namespace {

using nlohmann::json;
using test_support::Builder;
using test_support::operation_of;

const std::vector<Builder> kBuilders = {hook_paths, memory_paths, channel_paths, schedule_paths,
                                        automation_paths};

enum class Kind { Bare, Content, Error };

struct Answer {
  std::string code;
  std::string description;
  Kind kind;
};

struct Operation {
  Builder builder;
  std::string path;
  std::string method;
  std::string operation_id;
  std::string summary;
  bool described;         // has an operation "description"
  std::string parameter;  // "", "id" or "event"
  bool body;
  std::vector<Answer> answers;
};

const Answer kNotFound{"404", "Not found", Kind::Error};

// One operation to a row, which the formatter would spread over a dozen lines.
// clang-format off
const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {hook_paths, "/api/hooks", "get", "hooksList", "List hooks", false, "event", false,
       {{"200", "Hook list", Kind::Content}}},
      {hook_paths, "/api/hooks", "post", "hooksCreate", "Create a hook", false, "", true,
       {{"200", "Created", Kind::Bare}}},
      {hook_paths, "/api/hooks/{id}", "delete", "hooksRemove", "Delete a hook", false, "id", false,
       {{"200", "Deleted", Kind::Bare}, kNotFound}},
      {hook_paths, "/api/hooks/{id}/toggle", "post", "hooksToggle", "Enable or disable a hook", false,
       "id", true, {{"200", "Updated", Kind::Bare}, kNotFound}},

      {memory_paths, "/api/memory/search", "post", "memorySearch", "Semantic memory search", false, "",
       true, {{"200", "Search results", Kind::Content}}},
      {memory_paths, "/api/memory/flush", "post", "memoryFlush", "Trigger session memory extraction",
       false, "", true, {{"200", "Flush queued", Kind::Bare}}},
      {memory_paths, "/api/v2/memory/recall", "post", "memoryRecall",
       "Recall memory scoped to a principal (continuity v2 chokepoint)", true, "", true,
       {{"200", "Recall results", Kind::Content}, {"400", "Bad request", Kind::Error},
        {"500", "Server error", Kind::Error}}},

      {channel_paths, "/api/v2/channels/turns", "post", "channelsRecordTurn",
       "Record a channel turn (continuity v2 write chokepoint)", true, "", true,
       {{"200", "Turn recorded", Kind::Content},
        {"400", "Validation error (unknown surface, unknown role, empty content, principal not found)",
         Kind::Error},
        {"500", "gateway.db open or write failed", Kind::Error},
        {"503", "gateway.db not present at the canonical path", Kind::Error}}},

      {schedule_paths, "/api/schedule", "get", "scheduleList", "List scheduled tasks", false, "", false,
       {{"200", "Task list", Kind::Content}}},
      {schedule_paths, "/api/schedule", "post", "scheduleAdd", "Create a scheduled task", false, "", true,
       {{"200", "Created", Kind::Bare}}},
      {schedule_paths, "/api/schedule/{id}", "delete", "scheduleRemove", "Delete a scheduled task", false,
       "id", false, {{"200", "Deleted", Kind::Bare}, kNotFound}},

      {automation_paths, "/api/automations", "get", "automationsList", "List all automations", false, "",
       false, {{"200", "Automation list", Kind::Content}}},
      {automation_paths, "/api/automations", "post", "automationsCreate", "Create an automation", false,
       "", true, {{"200", "Created", Kind::Bare}}},
      {automation_paths, "/api/automations/{id}", "get", "automationsGet",
       "Get automation with last 50 run records", false, "id", false,
       {{"200", "Automation + runs", Kind::Bare}, kNotFound}},
      {automation_paths, "/api/automations/{id}", "patch", "automationsUpdate",
       "Partial update of an automation", false, "id", true, {{"200", "Updated", Kind::Bare}, kNotFound}},
      {automation_paths, "/api/automations/{id}", "delete", "automationsDelete", "Delete an automation",
       false, "id", false, {{"200", "Deleted", Kind::Bare}, kNotFound}},
      {automation_paths, "/api/automations/{id}/run", "post", "automationsTrigger",
       "Queue automation for immediate execution (next worker tick \xE2\x89\xA4" "60s)", false, "id",
       false, {{"200", "Queued", Kind::Bare}, kNotFound}},
      {automation_paths, "/api/automations/{id}/reset-state", "post", "automationsResetState",
       "Clear automation runtime state and last_error", false, "id", false,
       {{"200", "Cleared", Kind::Bare}, kNotFound}},
  };
  return table;
}
// clang-format on

TEST(AutomationMemoryPaths, EachBuilderHoldsExactlyItsOperations) {
  for (Builder builder : kBuilders) {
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

TEST(AutomationMemoryPaths, OperationsCarryTheirTextsParametersAndAnswers) {
  const json error_content = json::parse(
      R"({"application/json": {"schema": {"$ref": "#/components/schemas/ErrEnvelope"}}})");
  const json id = json::parse(
      R"([{"name": "id", "in": "path", "required": true, "schema": {"type": "integer"}}])");
  const json event = json::parse(
      R"([{"name": "event", "in": "query", "schema": {"type": "string"}, "description": "Filter by event name"}])");
  const std::set<std::string> members = {"summary",    "operationId", "description",
                                         "parameters", "requestBody", "responses"};
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.method + " " + op.path);
    const json operation = operation_of(op.builder, op.path, op.method);
    ASSERT_FALSE(operation.empty());
    for (const auto& [key, value] : operation.items()) EXPECT_TRUE(members.contains(key)) << key;
    EXPECT_EQ(operation.value("operationId", ""), op.operation_id);
    EXPECT_EQ(operation.value("summary", ""), op.summary);
    EXPECT_EQ(operation.contains("description"), op.described);

    if (op.parameter.empty()) {
      EXPECT_FALSE(operation.contains("parameters"));
    } else {
      EXPECT_EQ(operation.value("parameters", json()).dump(),
                (op.parameter == "id" ? id : event).dump());
    }
    EXPECT_EQ(operation.contains("requestBody"), op.body);

    const json responses = operation.value("responses", json::object());
    EXPECT_EQ(responses.size(), op.answers.size()) << responses.dump(2);
    for (const auto& answer : op.answers) {
      SCOPED_TRACE(answer.code);
      ASSERT_TRUE(responses.contains(answer.code)) << responses.dump(2);
      const json& response = responses[answer.code];
      EXPECT_EQ(response.value("description", ""), answer.description);
      switch (answer.kind) {
        case Kind::Bare:
          EXPECT_EQ(response.size(), 1u) << response.dump();
          break;
        case Kind::Content:
          EXPECT_EQ(response.size(), 2u) << response.dump();
          EXPECT_TRUE(response.contains("content"));
          break;
        case Kind::Error:
          EXPECT_EQ(response.size(), 2u) << response.dump();
          EXPECT_EQ(response.value("content", json()), error_content) << response.dump();
          break;
      }
    }
  }
}

// The bodies as the routes read them. Compared as written, so a default of
// the wrong JSON type ("15", 15.0) or a "null" before the value's own type
// shows.
TEST(AutomationMemoryPaths, RequestBodiesFollowTheRoutesRecords) {
  struct Case {
    Builder builder;
    std::string path;
    std::string method;
    std::string schema;
  };
  const std::vector<Case> cases = {
      // The command is required and a new hook always starts enabled.
      {hook_paths, "/api/hooks", "post", R"({
        "type": "object", "required": ["name", "event_name", "hook_type", "hook_command"],
        "properties": {
          "name": {"type": "string"}, "event_name": {"type": "string"},
          "matcher_type": {"type": ["string", "null"]}, "matcher_value": {"type": ["string", "null"]},
          "hook_type": {"type": "string"}, "hook_command": {"type": "string"},
          "hook_config": {"type": ["object", "null"]},
          "priority": {"type": "integer", "default": 0}}})"},
      {hook_paths, "/api/hooks/{id}/toggle", "post",
       R"({"type": "object", "required": ["enabled"], "properties": {"enabled": {"type": "boolean"}}})"},

      {memory_paths, "/api/memory/search", "post", R"({
        "type": "object", "required": ["query"],
        "properties": {"query": {"type": "string"}, "top_k": {"type": "integer", "default": 10},
                       "scope": {"type": ["string", "null"]}, "project": {"type": ["string", "null"]}}})"},
      {memory_paths, "/api/memory/flush", "post", R"({
        "type": "object", "required": ["session_text"], "properties": {"session_text": {"type": "string"}}})"},
      {memory_paths, "/api/v2/memory/recall", "post", R"({
        "type": "object", "required": ["query"],
        "properties": {
          "principal_id": {"type": ["string", "null"],
            "description": "If absent, defaults to is_self principal (Phase 2.5 enables hard-filter)."},
          "tenant_id": {"type": "string", "default": "self",
            "description": "Tenant for multi-tenant SaaS hedge (\u00a711). Single-install always 'self'."},
          "query": {"type": "string"},
          "scope_filter": {
            "description": "All-surfaces, surface-restricted, or single-conversation. Phase 2 ships single-surface (surfaces[0]); multi-surface arrays deferred to Phase 3.",
            "oneOf": [
              {"type": "string", "enum": ["all"]},
              {"type": "object", "required": ["surfaces"],
               "properties": {"surfaces": {"type": "array", "items": {"type": "string"}}}},
              {"type": "object", "required": ["conversation_id"],
               "properties": {"conversation_id": {"type": "string"}}}]},
          "k": {"type": "integer", "default": 5, "minimum": 1, "maximum": 100},
          "max_age_secs": {"type": ["integer", "null"]},
          "include_unverified": {"type": "boolean", "default": false},
          "provenance": {"type": "boolean", "default": true},
          "project": {"type": ["string", "null"]}}})"},

      {channel_paths, "/api/v2/channels/turns", "post", R"({
        "type": "object", "required": ["principal_id", "surface", "role", "content"],
        "properties": {
          "principal_id": {"type": "string",
            "description": "Resolved principal id (e.g. `principal:self:1778303508215935`). Channel adapters resolve this once at bootstrap via `principal_resolver.resolve_cached(surface, external_id)` and reuse the cached value."},
          "surface": {"type": "string", "enum": ["web", "telegram", "slack", "discord", "whatsapp",
            "imessage", "googlechat", "teams", "signal", "voice", "cursor-hook", "claude-code-hook", "cli",
            "mcp-host", "subagent", "automation", "codex", "gemini", "aider", "open-interpreter", "zed",
            "continue-dev", "jetbrains", "email", "calendar", "zoho", "skill-console"],
            "description": "Maps to the `continuity::Surface` enumeration. A new surface is added there first (its variant in `continuity/surface.h`), then to this enumeration, then as the host's registry stanza in `hosts.toml`; that order follows the host-adapter unification plan."},
          "role": {"type": "string", "enum": ["user", "assistant", "tool", "system"]},
          "content": {"type": "string", "minLength": 1,
            "description": "Turn body. Empty content is rejected with 400."},
          "conversation_id": {"type": ["string", "null"],
            "description": "Defaults to `workbench:surface:<surface>` when omitted. For per-conversation continuity (e.g. a specific Slack thread, a specific Telegram chat), pass a stable id."},
          "surface_external_id": {"type": ["string", "null"],
            "description": "Optional surface-native id for replay/dedup (e.g. Slack message ts, Telegram message id, Discord message id). Stored alongside the turn for later reconciliation."},
          "occurred_at": {"type": ["string", "null"], "format": "date-time",
            "description": "ISO-8601 timestamp; defaults to server-side `now` when absent."}}})"},

      {schedule_paths, "/api/schedule", "post", R"({
        "type": "object", "required": ["name", "schedule", "schedule_type", "payload_type", "payload"],
        "properties": {
          "name": {"type": "string"}, "schedule": {"type": "string"}, "schedule_type": {"type": "string"},
          "payload_type": {"type": "string"}, "payload": {"type": "string"},
          "one_shot": {"type": "boolean", "default": false},
          "next_run_at": {"type": ["string", "null"]}, "timezone": {"type": ["string", "null"]}}})"},

      // An absent `actions` is stored as null, so it has no default.
      {automation_paths, "/api/automations", "post", R"({
        "type": "object", "required": ["name", "trigger"],
        "properties": {
          "name": {"type": "string"}, "description": {"type": ["string", "null"]},
          "trigger": {"type": "object"}, "actions": {"type": "array"}, "notify": {"type": ["object", "null"]},
          "interval_minutes": {"type": "integer", "default": 15},
          "enabled": {"type": "boolean", "default": true},
          "post_to_chat": {"type": "boolean", "default": false},
          "max_events_per_run": {"type": "integer", "default": 5}}})"},
      {automation_paths, "/api/automations/{id}", "patch", R"({
        "type": "object",
        "properties": {
          "name": {"type": "string"}, "description": {"type": "string"}, "trigger": {"type": "object"},
          "actions": {"type": "array"}, "notify": {"type": "object"}, "interval_minutes": {"type": "integer"},
          "enabled": {"type": "boolean"}, "post_to_chat": {"type": "boolean"},
          "max_events_per_run": {"type": "integer"}}})"},
  };
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    listed.emplace(c.path, c.method);
    const json operation = operation_of(c.builder, c.path, c.method);
    ASSERT_TRUE(operation.contains("requestBody"));
    EXPECT_EQ(operation["requestBody"].dump(),
              json({{"required", true},
                    {"content", {{"application/json", {{"schema", json::parse(c.schema)}}}}}})
                  .dump());
  }
  for (const auto& op : operations()) {
    if (op.body) {
      EXPECT_TRUE(listed.contains({op.path, op.method})) << op.method << " " << op.path;
    }
  }
}

// The success bodies that are described: the list answers with the
// component their items refer to, the search and recall answers, and the
// recorded turn, whose `ok` admits true alone.
TEST(AutomationMemoryPaths, SuccessBodiesDescribeTheRoutesAnswers) {
  struct Case {
    Builder builder;
    std::string path;
    std::string method;
    std::string data;  // the properties of "data"
    std::string ok = R"({"type": "boolean"})";
  };
  const std::vector<Case> cases = {
      {hook_paths, "/api/hooks", "get",
       R"({"count": {"type": "integer"}, "hooks": {"type": "array", "items": {"$ref": "#/components/schemas/Hook"}}})"},
      {schedule_paths, "/api/schedule", "get",
       R"({"count": {"type": "integer"},
           "tasks": {"type": "array", "items": {"$ref": "#/components/schemas/ScheduleTask"}}})"},
      {automation_paths, "/api/automations", "get",
       R"({"count": {"type": "integer"},
           "automations": {"type": "array", "items": {"$ref": "#/components/schemas/Automation"}}})"},
      {memory_paths, "/api/memory/search", "post",
       R"({"query": {"type": "string"}, "count": {"type": "integer"}, "results": {"type": "array"}})"},
      {memory_paths, "/api/v2/memory/recall", "post", R"({
        "items": {"type": "array", "items": {"type": "object",
          "description": "SearchResult fields plus `surface` and `provenance_scope` when provenance=true."}},
        "latency_ms": {"type": "integer"},
        "fallback_path": {"type": ["string", "null"], "enum": [null, "rrf-only", "cache", "empty"],
          "description": "Phase 5: emitted when SLO ceiling triggers a degraded path. Phase 2 always null."},
        "slo_state": {"type": "string", "enum": ["warm", "cold", "recovery"],
          "description": "Phase 5: reflects daemon health. Phase 2 always 'warm'."}})"},
      {channel_paths, "/api/v2/channels/turns", "post", R"({
        "gateway_message_id": {"type": "integer", "description": "ROWID of the new `gateway_messages` row."},
        "principal_id": {"type": "string"}, "conversation_id": {"type": "string"},
        "recorded_at_ms": {"type": "integer", "description": "Unix epoch ms at INSERT time."}})",
       R"({"type": "boolean", "enum": [true]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const json operation = operation_of(c.builder, c.path, c.method);
    const json expected = {{"type", "object"},
                           {"properties",
                            {{"ok", json::parse(c.ok)},
                             {"data", {{"type", "object"}, {"properties", json::parse(c.data)}}}}}};
    EXPECT_EQ(operation["responses"]["200"]["content"].dump(),
              json({{"application/json", {{"schema", expected}}}}).dump());
  }
}

// The defaults a client falls back on, each of its own JSON type.
TEST(AutomationMemoryPaths, DefaultsKeepTheirJsonTypes) {
  struct Case {
    Builder builder;
    std::string path;
    std::string method;
    std::string property;
    std::string written;
    json::value_t type;
  };
  const std::vector<Case> cases = {
      {automation_paths, "/api/automations", "post", "interval_minutes", "15",
       json::value_t::number_integer},
      {automation_paths, "/api/automations", "post", "enabled", "true", json::value_t::boolean},
      {memory_paths, "/api/v2/memory/recall", "post", "tenant_id", R"("self")",
       json::value_t::string},
      {hook_paths, "/api/hooks", "post", "priority", "0", json::value_t::number_integer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.property);
    const json operation = operation_of(c.builder, c.path, c.method);
    const json value = operation["requestBody"]["content"]["application/json"]["schema"]
                                ["properties"][c.property]["default"];
    EXPECT_EQ(value.type(), c.type);
    EXPECT_EQ(value.dump(), c.written);
  }
}

// The surfaces the route accepts are continuity's; the document lists them
// in the enumeration's order, not sorted.
TEST(AutomationMemoryPaths, SurfacesFollowTheEnumeration) {
  const json expected = {"web",      "telegram",     "slack",        "discord",
                         "whatsapp", "imessage",     "googlechat",   "teams",
                         "signal",   "voice",        "cursor-hook",  "claude-code-hook",
                         "cli",      "mcp-host",     "subagent",     "automation",
                         "codex",    "gemini",       "aider",        "open-interpreter",
                         "zed",      "continue-dev", "jetbrains",    "email",
                         "calendar", "zoho",         "skill-console"};
  const json listed =
      channel_paths()["/api/v2/channels/turns"]["post"]["requestBody"]["content"]
                     ["application/json"]["schema"]["properties"]["surface"]["enum"];
  EXPECT_EQ(listed, expected);
  json declared = json::array();
  for (const auto surface : continuity::kAllSurfaces)
    declared.push_back(std::string(continuity::canonical_name(surface)));
  EXPECT_EQ(listed, declared);
}

// Written as the document is written: "≤" and "§" stay their UTF-8 bytes.
TEST(AutomationMemoryPaths, TextsOutsideAsciiAreWrittenAsTheirBytes) {
  const std::string automations = automation_paths().dump(2);
  EXPECT_NE(
      automations.find("\"Queue automation for immediate execution (next worker tick \xE2\x89\xA4"
                       "60s)\""),
      std::string::npos);
  const std::string memory = memory_paths().dump(2);
  EXPECT_NE(memory.find("hedge (\xC2\xA7"
                        "11)."),
            std::string::npos);
  for (Builder builder : kBuilders) EXPECT_EQ(builder().dump(2).find("\\u"), std::string::npos);
}

}  // namespace
}  // namespace orv::api_http::openapi
