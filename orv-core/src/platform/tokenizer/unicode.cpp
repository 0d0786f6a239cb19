// Character classes and forms over utf8proc's tables.
#include "tokenizer/unicode.h"

#include <locale.h>
#include <utf8proc.h>
#include <wctype.h>

#include <cstdlib>

#include "util/text.h"

namespace orv::tokenizer::unicode {
namespace {

// An empty text counts as ASCII. Bytes are read as unsigned char, since a signed char would turn
// 0x80 and up negative and pass the test.
bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

utf8proc_category_t category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

}  // namespace

// `i` must be below text.size() and on the first byte of a sequence, as nothing here checks
// bounds. For "é", bytes C3 A9, 0xC3 & 0x1F gives 3, shifted by six gives 0xC0, and the low six
// bits 0x29 make it 0xE9.
char32_t next(std::string_view text, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = b(0);
  const std::size_t n = sequence_length(lead);
  char32_t c = 0;
  switch (n) {
    case 1: c = lead; break;
    case 2: c = ((lead & 0x1Fu) << 6) | (b(1) & 0x3Fu); break;
    case 3: c = ((lead & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu); break;
    default:
      c = ((lead & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
  // `b` reads relative to `i`, so `i` may move only once all bytes are taken.
  i += n;
  return c;
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops before U+200B, so the zero-width space is not white space here.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(char32_t c) {
  // These three are category Cc too, so they must be let through before the switch.
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (category(c)) {
    case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

bool is_punctuation(char32_t c) {
  // The ASCII test has to come first: "$" is category Sc, which the switch would turn down, as it
  // does "€".
  if (c < 0x80)
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
  switch (category(c)) {
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

bool is_word_char(char32_t c) {
  if (c == '_') return true;
  const auto cat = category(c);
  // These tests lean on the order of utf8proc's enum, where the letter categories are consecutive
  // and so are the number ones. The marks lie between the two runs, so U+0301 is no word
  // character.
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
         (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cat = category(c);
  if ((cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
      (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO))
    return true;
  // Made once on the first call and kept for the life of the process. If the locale can't be had,
  // the marks it would add simply answer false.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(c), loc) != 0;
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_nonspacing_mark(char32_t c) { return category(c) == UTF8PROC_CATEGORY_MN; }

std::string normalize(std::string_view text, Form form) {
  // ASCII text is the same in all four forms, so the tables can be skipped.
  if (is_ascii(text)) return std::string(text);
  int options = UTF8PROC_STABLE;
  // COMPAT also replaces compatibility characters: the ligature U+FB01 becomes "fi" under NFKC and
  // NFKD but stays as it is under NFC and NFD.
  switch (form) {
    case Form::NFC: options |= UTF8PROC_COMPOSE; break;
    case Form::NFD: options |= UTF8PROC_DECOMPOSE; break;
    case Form::NFKC: options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT; break;
    case Form::NFKD: options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT; break;
  }
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(options));
  // The text is valid UTF-8, so the only failure left is memory.
  std::string result = n >= 0 ? std::string(reinterpret_cast<const char*>(out), n) : std::string(text);
  // utf8proc_map allocates the buffer with malloc and leaves it to the caller; after a failure it
  // is null, which free accepts.
  std::free(out);
  return result;
}

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = text[i];
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t c = next(text, i);
    // utf8proc_tolower maps one code point to one, so this two-character result needs its own
    // case. It takes three bytes where the input had two, so the reserve above is only an
    // estimate.
    if (c == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    // A character without a lower case comes back from utf8proc_tolower unchanged.
    util::append_utf8(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))),
                      out);
  }
  return out;
}

// "é" decomposes to "e" and U+0301, and only "e" is kept. Nothing is composed again afterwards, so
// a Hangul syllable comes out as its separate jamo, and spacing marks (Mc) stay.
std::string strip_accents(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  const std::string nfd = normalize(text, Form::NFD);
  std::string out;
  out.reserve(nfd.size());
  for (std::size_t i = 0; i < nfd.size();) {
    const std::size_t start = i;
    const char32_t c = next(nfd, i);
    if (!is_nonspacing_mark(c)) out.append(nfd, start, i - start);
  }
  return out;
}

}  // namespace orv::tokenizer::unicode
