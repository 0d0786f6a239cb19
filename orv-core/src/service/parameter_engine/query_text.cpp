// Shared text tests of the query heuristics; see query_text.h.
#include "parameter_engine/query_text.h"

#include <cstdio>

#include "tokenizer/unicode.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::parameter_engine {

// Decodes UTF-8 one code point at a time, and the character tests and the lower-casing below are
// built on that. The caller must keep i below the text's size; each call moves it at least one
// byte, so loops over broken input still end. LoweredQuery records where each lower-case byte came
// from, and its after method uses that record to turn a match in the lower-case text into a cut of
// the original query.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    c = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + n > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // A value that fits a shorter form is refused: E0 80 80 decodes to 0 from three bytes and so
  // reads as U+FFFD.
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// U+FFFD stands for a broken sequence here, never for a letter.
bool is_alphanumeric(char32_t c) { return c != 0xFFFD && tokenizer::unicode::is_alphanumeric(c); }

bool is_letters_and_digits(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size();) {
    if (!is_alphanumeric(next_code_point(word, i))) return false;
  }
  return true;
}

LoweredQuery::LoweredQuery(std::string_view q) : query(q) {
  lower.reserve(q.size());
  origin.reserve(q.size() + 1);
  for (std::size_t i = 0; i < q.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(q, i);
    if (c < 0x80) {
      lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      origin.push_back(at);
      continue;
    }
    // Lower-casing may change the byte length, so each resulting byte points to the start of its
    // source character. "Aé" gives the offsets 0, 1, 1 and the closing 3.
    const std::string piece = util::to_lower(q.substr(at, i - at));
    lower += piece;
    origin.insert(origin.end(), piece.size(), at);
  }
  // The closing entry lets a phrase that ends the query map to an empty rest.
  origin.push_back(q.size());
}

// For "Docs FOR X" and "for " the match ends at byte 9, so rest becomes "X". When nothing is
// found, rest is left untouched.
bool LoweredQuery::after(std::string_view phrase, std::string_view& rest) const {
  const std::size_t at = lower.find(phrase);
  if (at == std::string::npos) return false;
  // The phrase ends inside the lower-case form of some query character
  // only when it ends in a non-ASCII byte; the rest then starts after it.
  std::size_t end = at + phrase.size();
  std::size_t from = origin[end];
  if (end < lower.size() && end > 0 && origin[end] == origin[end - 1]) {
    while (end < lower.size() && origin[end] == origin[end - 1]) ++end;
    from = origin[end];
  }
  rest = query.substr(from);
  return true;
}

std::string_view up_to_space(std::string_view text) {
  const std::size_t sp = text.find(' ');
  return sp == std::string_view::npos ? text : text.substr(0, sp);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void trace_line(std::string_view line) {
  if (!env::is_set("DEBUG")) return;
  // The view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace orv::parameter_engine
