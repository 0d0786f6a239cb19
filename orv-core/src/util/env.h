// Reading and changing the process environment, and the one reading of
// boolean switches from it.
//
// The environment is process-wide: set() and unset() must not race with
// other threads reading it (call them during start-up, before threads run).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::env {

// The variable's value; nothing when it is unset or not valid UTF-8.
std::optional<std::string> get(std::string_view name);

// True when the variable is present, whatever its value (an empty value and
// one that is not UTF-8 both count).
bool is_set(std::string_view name);

// Sets (replacing) or removes a variable. Names that are empty or hold "="
// or a NUL byte are ignored, as are values holding a NUL byte.
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// A boolean switch: "1", "yes", "on", "true" give true; "0", "no", "off",
// "false" give false (case-insensitive, surrounding white space ignored);
// unset or anything else gives `default_value`.
bool truthy(std::string_view name, bool default_value);

// The same reading applied to a text (nothing: `default_value`).
bool parse_switch(std::optional<std::string_view> text, bool default_value);

}  // namespace orv::env
