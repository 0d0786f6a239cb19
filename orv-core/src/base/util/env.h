// Reading and changing the process environment, and the one reading of
// boolean switches from it.
//
// The environment is process-wide: set() and unset() must not race with
// other threads reading it (call them during start-up, before threads run).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// What calling set() on each assignment in order does, skipping those whose
// variable is set already (by the environment or an earlier assignment)
// unless `override_existing`. Returns how many assignments were applied.
// Takes time linear in the sizes of the environment and of `assignments`,
// where a run of set() calls searches and copies the whole environment at
// each call; the environment array is replaced once, its texts are kept for
// the life of the process.
std::size_t set_all(std::span<const std::pair<std::string, std::string>> assignments,
                    bool override_existing);

// A boolean switch: "1", "yes", "on", "true" give true; "0", "no", "off",
// "false" give false (case-insensitive, surrounding white space ignored);
// unset or anything else gives `default_value`.
bool truthy(std::string_view name, bool default_value);

// The same reading applied to a text (nothing: `default_value`).
bool parse_switch(std::optional<std::string_view> text, bool default_value);

}  // namespace orv::env
