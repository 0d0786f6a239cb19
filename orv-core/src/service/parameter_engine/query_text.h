// Text tests the query heuristics share: code points read safely from any
// bytes, Unicode letters and digits, and the lower-cased query together with
// the byte of the query each of its bytes came from, so that a phrase found
// without regard to case can be cut out of the query as the user wrote it.
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::parameter_engine {

// The code point at byte `i`, moving `i` past it; a byte that does not start
// a complete sequence reads as U+FFFD and one byte.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Unicode letters and digits (Alphabetic or Numeric).
bool is_alphanumeric(char32_t c);

// Non-empty, and every character a letter or digit.
bool is_letters_and_digits(std::string_view word);

// The query's Unicode lower-case form, code point by code point, with the
// query offset of each lower-case byte.
struct LoweredQuery {
  explicit LoweredQuery(std::string_view query);

  // The query text after the first occurrence of `phrase` (written in lower
  // case) in the lower-cased query; nothing when it does not occur.
  bool after(std::string_view phrase, std::string_view& rest) const;

  std::string_view query;
  std::string lower;
  std::vector<std::size_t> origin;  // lower.size() + 1 entries
};

// `text` up to its first space (U+0020 only), or all of it.
std::string_view up_to_space(std::string_view text);

bool contains(std::string_view text, std::string_view part);

// Trace line on standard error when DEBUG is set (to any value).
void trace_line(std::string_view line);

}  // namespace orv::parameter_engine
