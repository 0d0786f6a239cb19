// Shape tests for lines of .orv/system.log, shared by the tests of the log
// and of the invocation line.
#pragma once

#include <string_view>

namespace orv::testing {

// "YYYY-MM-DD HH:MM:SSZ" by shape.
inline bool is_stamp(std::string_view s) {
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:ddZ";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  }
  return true;
}

// True when `line` is "--- [" + a time stamp + `rest`.
inline bool stamped(std::string_view line, std::string_view rest) {
  return line.starts_with("--- [") && line.size() >= 25 && is_stamp(line.substr(5, 20)) &&
         line.substr(25) == rest;
}

}  // namespace orv::testing
