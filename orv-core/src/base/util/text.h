// Small text routines over UTF-8: validation, lossy repair, trimming,
// showing paths and values as text, and reading a plain decimal number. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::util {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD; valid
// text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// The path in the platform's usual form, as valid UTF-8 text (bytes that do
// not decode become U+FFFD).
std::string path_text(const std::filesystem::path& path);

// Number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// At most the first `count` code points of valid UTF-8 text (a cut never
// splits a character).
std::string first_chars(std::string_view text, std::size_t count);

// At most `max_bytes` of the start of `text`, never cutting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `text` without Unicode white space (White_Space property) at either end.
std::string_view trim(std::string_view text);

// The words of `text` split at runs of Unicode white space, in order.
std::vector<std::string_view> white_space_words(std::string_view text);

// Takes the next line off the front of `rest`: up to its "\n", which goes
// with it, and without a "\r" before it. The last line needs no "\n".
std::string_view next_line(std::string_view& rest);

// The value as a double-quoted literal: quotes, backslashes and control
// characters escaped (\n, \r, \t, \0, others as \u{hex}); other characters
// kept as they are.
std::string quoted(std::string_view text);

// Appends the UTF-8 encoding of one code point (not checked for validity).
void append_utf8(char32_t code_point, std::string& out);

// `text` in lower case by the Unicode case tables (U+0130 becomes "i" and a
// combining dot above; a capital sigma that ends a word becomes the final
// form). Ill-formed UTF-8 is repaired with U+FFFD first.
std::string to_lower(std::string_view text);

// `text` with its ASCII letters in lower case (other bytes as they are),
// for names and keywords compared without the Unicode tables.
std::string ascii_lower(std::string_view text);

// Whether the two texts are equal once ASCII letters are folded to lower
// case (other bytes compare as they are).
bool ascii_iequals(std::string_view a, std::string_view b);

// An optional "+" then decimal digits that fit 64 bits; anything else
// (blank, sign "-", other characters, overflow) is nothing. No trimming.
std::optional<std::uint64_t> parse_u64(std::optional<std::string_view> text);
// The same with an optional "+" or "-" sign, in the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::optional<std::string_view> text);

// A model's answer without the code fence around it: trimmed, with every
// leading "```json" or "```" and every trailing "```" taken off, trimmed
// again.
std::string_view strip_code_fence(std::string_view text);

// The stretch of `text` from its first `open` through its last `close`,
// both included: how a model's answer is cut free of the prose or code
// fence around its JSON. Nothing when either is missing or the last
// `close` comes before the first `open`.
std::optional<std::string_view> outer_span(std::string_view text, char open, char close);

}  // namespace orv::util
