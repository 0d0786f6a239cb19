// The quoted value of a line that assigns a name (name = "web"), as the
// registry's validation reads stack files line by line.
#pragma once

#include <optional>
#include <string_view>

namespace orv::stack_registry {

// `name = "` or `name="` after leading white space, then the text up to the
// next double quote; nothing for any other line or an unclosed quote.
std::optional<std::string_view> name_value(std::string_view line);

}  // namespace orv::stack_registry
