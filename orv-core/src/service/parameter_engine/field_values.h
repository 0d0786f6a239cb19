// The value of one named argument found in a sentence by fixed regular
// expressions: the word after the field's own name, a web address for
// url-like fields, a quoted text, the word after install/create/add/use/
// with/for, or a capitalised identifier. The fixed expressions are compiled
// once per process and shared read-only; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::parameter_engine {

// The value found, or nothing. Only the first match of each expression is
// looked at. Never fails.
std::optional<std::string> extract_field_value(std::string_view field_name, std::string_view query);

}  // namespace orv::parameter_engine
