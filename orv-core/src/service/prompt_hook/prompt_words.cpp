// Splitting and lower-casing of prompt texts.
#include "prompt_hook/prompt_words.h"

#include <cstdint>

#include "tokenizer/unicode.h"

namespace orv::prompt_hook {
namespace {

// Expects a decoded code point, not a raw byte: 0x85 and 0xA0 also occur as continuation bytes
// inside other characters. The zero-width space 0x200B lies just past the range and doesn't split
// words.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `at` and its length; a byte that starts no
// valid sequence reads as itself, one byte long (never white space).
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The high bits of the lead byte give the sequence length: 0xC3 means 2, 0xE2 means 3. A
  // continuation byte or 0xF8 and above gives 0.
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  // Also keeps the loop below inside `text` when it ends in the middle of a character.
  if (n == 0 || at + n > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte; each continuation adds six more. E2 82 AC goes 0x2,
  // 0x82, 0x20AC.
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto cont = static_cast<unsigned char>(text[at + i]);
    // Only the first byte is given up, so the offending byte is decoded afresh: in C3 20 the space
    // still ends a word.
    if ((cont & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  length = n;
  return c;
}

}  // namespace

// The views point into `text`, which must outlive them. `start` is npos while between words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t c = decode(text, at, length);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Dropped characters join their neighbours instead of splitting the word: "a-b" gives "ab", and
// "let's" gives "lets" unless apostrophes are kept. The underscore is excluded by name, so
// "foo_bar" gives "foobar".
std::vector<std::string> normalised_words(std::string_view text, bool keep_apostrophe) {
  std::vector<std::string> out;
  for (std::string_view word : split_white_space(text)) {
    std::string kept;
    for (std::size_t at = 0; at < word.size();) {
      std::size_t length = 1;
      const char32_t c = decode(word, at, length);
      const bool letter_or_digit = c != '_' && tokenizer::unicode::is_word_char(c);
      if (letter_or_digit || (keep_apostrophe && c == '\'')) kept.append(word.substr(at, length));
      at += length;
    }
    if (!kept.empty()) out.push_back(ascii_lower(kept));
  }
  return out;
}

}  // namespace orv::prompt_hook
