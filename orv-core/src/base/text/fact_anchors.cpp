// Three scans over the text (numbers, quoted phrases, capitalised words),
// merged, sorted byte-wise and made unique.
#include "text/fact_anchors.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstddef>

#include "util/text.h"

namespace orv::text {
namespace {

constexpr std::size_t kPhraseMinBytes = 2;
constexpr std::size_t kPhraseMaxBytes = 80;
// Five spaces allow six words when single spaces part them.
constexpr std::size_t kPhraseMaxSpaces = 5;
// Counted in bytes, not letters: "Al" is too short, but a two-letter word whose capital takes two
// bytes passes.
constexpr std::size_t kWordMinBytes = 3;
// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == ':'; }

// One character of the text: where it starts, how many bytes it takes, and
// its code point (kNotUtf8 for a byte that starts no well-formed sequence).
struct Char {
  std::size_t at;
  std::size_t length;
  char32_t code_point;
};

// Needs i < s.size(). The lead byte gives the number of continuation bytes and the top bits, and
// each further byte adds six: C3 89 starts as 3 and becomes (3 << 6) | 9 = 0xC9.
Char decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {i, 1, b0};
  std::size_t need = 0;
  char32_t cp = 0;
  // C0 and C1 are left out because they could only start overlong forms, and leads above F4
  // because they would pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
  } else {
    return {i, 1, kNotUtf8};
  }
  // The last byte needed is at i + need. When it is missing, only one byte is given up, so those
  // after it are decoded afresh.
  if (i + need >= s.size()) return {i, 1, kNotUtf8};
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {i, 1, kNotUtf8};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // kMin is indexed by the continuation count: E0 80 80 decodes to 0, below kMin[2] = 0x800, and
  // is refused as overlong.
  if (cp < kMin[need] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {i, 1, kNotUtf8};
  return {i, need + 1, cp};
}

// Each entry takes at least one byte, so the loop ends, and the entries cover the text without
// gaps.
std::vector<Char> characters(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    out.push_back(decode_at(s, i));
    i += out.back().length;
  }
  return out;
}

// Letter classes of every script, from the C library's Unicode tables.
locale_t utf8_locale() {
  // Made once, on first use, and kept for the life of the process; the global locale is not
  // changed. If it cannot be made the value is 0, and the letter tests then answer false for
  // everything beyond ASCII.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const locale_t loc = utf8_locale();
  return c != kNotUtf8 && loc != static_cast<locale_t>(0) &&
         iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

bool is_upper_letter(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  const locale_t loc = utf8_locale();
  return c != kNotUtf8 && loc != static_cast<locale_t>(0) &&
         iswalpha_l(static_cast<wint_t>(c), loc) != 0 &&
         iswupper_l(static_cast<wint_t>(c), loc) != 0;
}

bool is_lower_letter(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  const locale_t loc = utf8_locale();
  return c != kNotUtf8 && loc != static_cast<locale_t>(0) &&
         iswalpha_l(static_cast<wint_t>(c), loc) != 0 &&
         iswlower_l(static_cast<wint_t>(c), loc) != 0;
}

void add_numbers(std::string_view text, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_number_char(text[i])) ++i;
    // The run starts with a digit, so cutting marks from its end stops there at the latest and
    // never empties it: "2." becomes "2".
    std::string_view run = text.substr(start, i - start);
    while (!run.empty() && !(run.back() >= '0' && run.back() <= '9')) run.remove_suffix(1);
    out.emplace_back(run);
    ++i;  // the character that ended the run goes with it
  }
}

void add_phrases(std::string_view text, std::string_view open, std::string_view close,
                 std::vector<std::string>& out) {
  std::size_t at = text.find(open);
  while (at != std::string_view::npos) {
    const std::size_t begin = at + open.size();
    // For straight quotes the opening and closing marks are the same, so each quote starts a new
    // piece and the text between two phrases is examined as well. For curly quotes the closing
    // mark cuts the piece short below.
    const std::size_t next = text.find(open, begin);
    std::string_view piece = text.substr(begin, next == std::string_view::npos ? text.npos : next - begin);
    // Without a closing mark find gives npos, which keeps the whole piece.
    piece = piece.substr(0, piece.find(close));
    piece = util::trim(piece);
    if (piece.size() >= kPhraseMinBytes && piece.size() <= kPhraseMaxBytes &&
        static_cast<std::size_t>(std::count(piece.begin(), piece.end(), ' ')) <= kPhraseMaxSpaces) {
      out.emplace_back(piece);
    }
    at = next;
  }
}

// The word must not be empty. Its raw last byte decides, so a stop followed by a closing quote
// does not count.
bool ends_sentence(std::string_view word) {
  const char last = word.back();
  return last == '.' || last == '!' || last == '?' || last == ':';
}

void add_capitalised(std::string_view text, std::vector<std::string>& out) {
  bool after_stop = true;  // the first word counts as following a sentence end
  for (std::string_view word : util::white_space_words(text)) {
    // The flag is read and then updated before any continue, so a skipped word still decides
    // whether the next one follows a stop.
    const bool follows_stop = after_stop;
    after_stop = ends_sentence(word);
    if (follows_stop) continue;
    const std::vector<Char> chars = characters(word);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && !is_alphanumeric(chars[first].code_point)) ++first;
    while (last > first && !is_alphanumeric(chars[last - 1].code_point)) --last;
    if (first == last || !is_upper_letter(chars[first].code_point)) continue;
    const std::size_t begin = chars[first].at;
    const std::size_t end = chars[last - 1].at + chars[last - 1].length;
    if (end - begin < kWordMinBytes) continue;
    // The search starts after the first letter: "NASA" has no lower-case letter and is dropped,
    // "McDonald" passes.
    const bool has_lower = std::any_of(chars.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                       chars.begin() + static_cast<std::ptrdiff_t>(last),
                                       [](const Char& c) { return is_lower_letter(c.code_point); });
    if (has_lower) out.emplace_back(word.substr(begin, end - begin));
  }
}

}  // namespace

std::vector<std::string> fact_anchors(std::string_view text) {
  std::vector<std::string> anchors;
  add_numbers(text, anchors);
  add_phrases(text, "\"", "\"", anchors);
  add_phrases(text, "\u201C", "\u201D", anchors);
  add_capitalised(text, anchors);
  // std::string compares bytes as unsigned, which puts non-ASCII letters after ASCII. unique drops
  // only neighbouring repeats, so the sort must come first.
  std::sort(anchors.begin(), anchors.end());
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
  return anchors;
}

}  // namespace orv::text
