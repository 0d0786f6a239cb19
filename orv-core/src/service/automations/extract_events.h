// Turning a trigger tool's output into events: find the JSON in the text,
// unwrap the tool result, then list its elements by the trigger's id path,
// by their default identities, or take the whole result as one hashed
// event. Pure and thread-safe; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automations/actions.h"

namespace orv::automations {

struct ExtractedEvents {
  std::vector<AutomationEvent> events;  // in the order they were found
  nlohmann::json unwrapped;             // the unwrapped result (its "cursor" is read)
};

// The output's JSON: parsed from its first "{" (else its first "[") to the
// end; the whole output as a JSON string when there is neither or that
// text is no JSON value.
nlohmann::json parse_tool_output(std::string_view output);

// "hash:" and the first 16 hex digits of the SHA-256 of `value`'s compact
// JSON text.
std::string hashed_event_id(const nlohmann::json& value);

// `event_id_path` is the trigger's "a.b.0.key" (the last segment names the
// id member, the others lead to the list).
ExtractedEvents extract_events(std::string_view output,
                               const std::optional<std::string>& event_id_path);

// Compact JSON with invalid UTF-8 replaced, never throwing.
std::string compact_json(const nlohmann::json& value);

}  // namespace orv::automations
