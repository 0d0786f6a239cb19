// Two rules on recorded tool calls: concrete dates and times become the
// placeholders "{{TODAY}}", "{{TODAY_START}}", "{{TODAY_END}}" and "{{NOW}}",
// and a tool reads as read-only or changing from its name alone. Pure and
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace orv::skill_proposer {

// The placeholder for a text that is wholly a date, or a date and time
// (yyyy-mm-ddThh:mm:ss with optional fraction and zone; any Unicode decimal
// digits); nothing for any other text.
std::optional<std::string_view> time_placeholder(std::string_view text);

// A copy of `value` with every text at any depth that has a placeholder
// replaced by it; object keys are never changed.
nlohmann::json replace_times_with_placeholders(const nlohmann::json& value);

// True when the lower-cased name holds a read word ("get", "list", ...) and
// no mutation word ("create", "send", "set", ...), substrings anywhere.
bool is_read_only_tool(std::string_view tool_name);

}  // namespace orv::skill_proposer
