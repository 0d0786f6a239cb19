// The path item of the channel-turn route, through which every channel
// adapter and the gateway record an inbound chat turn.
#include <utility>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

// The names continuity accepts, in the order of its Surface enumeration.
json surface_names() {
  return json::array({"web",      "telegram",     "slack",        "discord",
                      "whatsapp", "imessage",     "googlechat",   "teams",
                      "signal",   "voice",        "cursor-hook",  "claude-code-hook",
                      "cli",      "mcp-host",     "subagent",     "automation",
                      "codex",    "gemini",       "aider",        "open-interpreter",
                      "zed",      "continue-dev", "jetbrains",    "email",
                      "calendar", "zoho",         "skill-console"});
}

json request_body() {
  json properties{
      {"principal_id",
       {{"type", "string"},
        {"description",
         "Resolved principal id (e.g. `principal:self:1778303508215935`). Channel adapters resolve "
         "this once "
         "at bootstrap via `principal_resolver.resolve_cached(surface, external_id)` and reuse the "
         "cached "
         "value."}}},
      {"surface",
       {{"type", "string"},
        {"enum", surface_names()},
        {"description",
         "Maps to the `continuity::Surface` enumeration. A new surface is added there first (its "
         "variant in "
         "`continuity/surface.h`), then to this enumeration, then as the host's registry stanza in "
         "`hosts.toml`; that order follows the host-adapter unification plan."}}},
      {"role",
       {{"type", "string"}, {"enum", json::array({"user", "assistant", "tool", "system"})}}},
      {"content",
       {{"type", "string"},
        {"minLength", 1},
        {"description", "Turn body. Empty content is rejected with 400."}}},
      {"conversation_id",
       {{"type", json::array({"string", "null"})},
        {"description",
         "Defaults to `workbench:surface:<surface>` when omitted. For per-conversation continuity "
         "(e.g. a "
         "specific Slack thread, a specific Telegram chat), pass a stable id."}}},
      {"surface_external_id",
       {{"type", json::array({"string", "null"})},
        {"description",
         "Optional surface-native id for replay/dedup (e.g. Slack message ts, Telegram message id, "
         "Discord "
         "message id). Stored alongside the turn for later reconciliation."}}},
      {"occurred_at",
       {{"type", json::array({"string", "null"})},
        {"format", "date-time"},
        {"description", "ISO-8601 timestamp; defaults to server-side `now` when absent."}}}};
  return json_body(object_schema(std::move(properties),
                                 json::array({"principal_id", "surface", "role", "content"})));
}

json recorded_answer() {
  json data{
      {"gateway_message_id",
       {{"type", "integer"}, {"description", "ROWID of the new `gateway_messages` row."}}},
      {"principal_id", typed("string")},
      {"conversation_id", typed("string")},
      {"recorded_at_ms", {{"type", "integer"}, {"description", "Unix epoch ms at INSERT time."}}}};
  json ok{{"type", "boolean"}, {"enum", json::array({true})}};
  return json_response("Turn recorded", success_envelope(std::move(data), std::move(ok)));
}

}  // namespace

json channel_paths() {
  json operation{{"summary", "Record a channel turn (continuity v2 write chokepoint)"},
                 {"operationId", "channelsRecordTurn"},
                 {"description",
                  "The single canonical INSERT path for `gateway_messages`. Every channel adapter "
                  "(slack, telegram, "
                  "discord, whatsapp, imessage, googlechat, voice) and the gateway's own code call "
                  "this endpoint to "
                  "record an inbound turn. It delegates internally to "
                  "`continuity::channels::record_turn`, which stamps the row "
                  "with the resolved `principal_id` and the declared `Surface`. Bypassing this "
                  "endpoint defeats the "
                  "principal primitive."},
                 {"requestBody", request_body()},
                 {"responses",
                  {{"200", recorded_answer()},
                   {"400", error_response("Validation error (unknown surface, unknown role, empty "
                                          "content, principal not found)")},
                   {"500", error_response("gateway.db open or write failed")},
                   {"503", error_response("gateway.db not present at the canonical path")}}}};
  return json{{"/api/v2/channels/turns", {{"post", std::move(operation)}}}};
}

}  // namespace orv::api_http::openapi
