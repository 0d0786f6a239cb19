// The servers that only run on macOS, and a walk over a list of server names
// that stops at each of them in turn. Pure; thread-safe.
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace orv::connectors {

// True when `name` is exactly (byte for byte, case included) one of
// "imessage", "orv-browser", "mcp-monitor", "orv-mac-control",
// "chrome-devtools" and "browser-tools-stdio".
bool is_mac_only_server(std::string_view name);

// Advances `it` past the next name that belongs to a Mac-only server and
// returns that name; when the names run out first, leaves `it` at `end` and
// returns nothing. Calling it again walks on from where it stopped.
template <std::input_iterator It, std::sentinel_for<It> End>
requires std::convertible_to<std::iter_reference_t<It>, std::string_view> std::optional<std::string>
next_mac_only_server(It& it, End end) {
  while (it != end) {
    const std::string_view name = *it;
    if (is_mac_only_server(name)) {
      std::string found(name);
      ++it;
      return found;
    }
    ++it;
  }
  return std::nullopt;
}

}  // namespace orv::connectors
