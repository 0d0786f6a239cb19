// Word-level helpers shared by the prompt hook's text steps: splitting at
// Unicode white space and ASCII-only lower-casing (which keeps every byte
// position, so a find in the lower-cased copy applies to the original).
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::prompt_hook {

// The non-empty pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// A-Z made a-z; every other byte kept.
std::string ascii_lower(std::string_view text);

// Each white-space-separated word with only its Unicode letters and digits
// (and apostrophes when `keep_apostrophe`), ASCII lower-cased; words left
// empty are dropped.
std::vector<std::string> normalised_words(std::string_view text, bool keep_apostrophe);

}  // namespace orv::prompt_hook
