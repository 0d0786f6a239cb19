// The character classes and Unicode forms the tokenizer components are
// defined in: white space, control, punctuation and CJK tests on code
// points, the four normalisation forms, per-character lower case and accent
// stripping. Every routine takes valid UTF-8 (the tokenizer refuses other
// text before any component runs). Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::tokenizer::unicode {

// Bytes of the UTF-8 sequence that `lead` starts (1 for a stray byte).
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code point at byte `i` of valid UTF-8 text; moves `i` past it.
char32_t next(std::string_view text, std::size_t& i);

// The White_Space property (the tab, line end and the space characters).
bool is_whitespace(char32_t c);
// A general category C* character other than tab, line feed and carriage
// return.
bool is_control(char32_t c);
// ASCII punctuation (which includes symbols such as "$" and "^") or a
// general category P* character.
bool is_punctuation(char32_t c);
// General category N*.
bool is_numeric(char32_t c);
// A letter (L*), a number (N*) or "_".
bool is_word_char(char32_t c);
// Unicode's Alphabetic or Numeric property: the letters and numbers by
// general category, and the marks Unicode counts as alphabetic (vowel
// signs), which the C library's alpha class of C.UTF-8 adds.
bool is_alphanumeric(char32_t c);
// The CJK Unified Ideographs blocks, their extensions A to E and the
// compatibility ideographs.
bool is_cjk_ideograph(char32_t c);
// General category Mn.
bool is_nonspacing_mark(char32_t c);

enum class Form { NFC, NFD, NFKC, NFKD };
std::string normalize(std::string_view text, Form form);

// Each character lower-cased on its own (no context rule: a capital sigma
// always becomes "σ"); U+0130 becomes "i" and a combining dot above.
std::string lowercase(std::string_view text);

// The NFD form without its nonspacing marks.
std::string strip_accents(std::string_view text);

}  // namespace orv::tokenizer::unicode
