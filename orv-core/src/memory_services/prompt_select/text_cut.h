// The memory-text shaping the prompt selection and the vault block share:
// line feeds made blanks, and a cut after a number of characters (code
// points, not bytes). Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::prompt_select {

// At most the first `count` code points of `text` (ill-formed UTF-8 is
// repaired with U+FFFD first).
std::string first_chars(std::string_view text, std::size_t count);

// `text` with every line feed replaced by a blank.
std::string one_line(std::string_view text);

}  // namespace orv::prompt_select
