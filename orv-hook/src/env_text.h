// Reading the environment the way the hook's switches and settings want it:
// a variable counts only when its value is valid UTF-8, and "blank" means
// Unicode white space, line breaks included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::hook {

// The value of `name` when it is set and valid UTF-8 (the empty value
// included); nothing otherwise.
std::optional<std::string> env_text(const char* name);

// `text` without Unicode white space at either end.
std::string_view trim_white(std::string_view text);
// `text` without Unicode white space at its end.
std::string_view trim_white_end(std::string_view text);

// True when `text` is empty or white space only.
inline bool is_blank(std::string_view text) { return trim_white(text).empty(); }

}  // namespace orv::hook
