// Small readers the brain loader applies to texts and JSON answers: where a
// skill's workflow block begins, and the session id in a session manager's
// answer, with placeholder texts ("null", "undefined") counted as missing.
// `extract_session_id`, `tool_result_text` and `non_null_str` are declared
// in loader.h; the DEBUG diagnostics the session route shares live here.
//
// Pure functions apart from the diagnostics (standard error, only while
// DEBUG is set); thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::brain_loader {

namespace workflow {
// The byte position of the first "<!-- AGENT_ACTIONS" (case-sensitive) in
// `text`; the workflow block starts there.
std::optional<std::size_t> has_agent_actions(std::string_view text);
}  // namespace workflow

// The text of `value`'s "session_id" when `value` is present, an object and
// that member is a JSON string; no conversion of numbers or booleans.
std::optional<std::string> json_session_id(const std::optional<nlohmann::json>& value);

// Whether `id` may name a session: not empty, not exactly "null" or
// "undefined".
bool valid_session_id(std::string_view id);

// --- the brain loader's DEBUG diagnostics ---
// True while DEBUG is set to valid text (read afresh every time).
bool debug_enabled();
// `line` and a line break on standard error while DEBUG is set.
void debug_note(std::string_view line);
// The member names of an object as ["a", "b"] (byte order).
std::string member_names(const nlohmann::json& object);
// "Some([...])" with the member names of an object, "None" otherwise.
std::string some_member_names(const nlohmann::json& value);
// Indented by two blanks; "invalid json" when it cannot be written.
std::string indented_or_invalid(const nlohmann::json& value);

}  // namespace orv::brain_loader
