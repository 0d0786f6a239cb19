/*
 * Picks the quoted text out of one line by matching fixed prefixes, without parsing TOML; the
 * result is a view into the caller's text and must not outlive it.
 */
#include "stack_registry/name_value.h"

namespace orv::stack_registry {

std::optional<std::string_view> name_value(std::string_view line) {
  const auto start = line.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  std::string_view rest;
  if (line.starts_with("name = \"")) {
    // The prefix `name = "` is 8 characters and `name="` is 6, so rest starts right after the
    // opening quote.
    rest = line.substr(8);
  } else if (line.starts_with("name=\"")) {
    rest = line.substr(6);
  } else {
    return std::nullopt;
  }
  // A backslash has no special meaning: the first quote ends the value, and whatever follows it is
  // ignored.
  const auto close = rest.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(0, close);
}

}  // namespace orv::stack_registry
