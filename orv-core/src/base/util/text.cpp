// UTF-8 handling shared by every module that shows or compares text.
#include "util/text.h"

#include <fmt/format.h>

#include <cstdint>

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace orv::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One decoding result. The length is at least 1 even for bad input, so loops that advance by it
// always end.
struct Step {
  std::size_t length;  // bytes consumed (at least 1)
  bool valid;          // false: `length` bytes form one maximal ill-formed subpart
  char32_t code_point;
};

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Decodes one sequence at `i`, following the well-formed byte table of the
// Unicode standard, so that repair replaces maximal subparts the way other
// UTF-8 decoders do.
Step decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // An ASCII byte is its own code point.
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need = 0;
  // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above 0x9F
    // would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F would
    // pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up cannot start a sequence, so
    // each is rejected alone.
    return {1, false, 0};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // The text ends inside the sequence. The bytes accepted so far form one bad subpart, so a
    // final E2 82 becomes a single U+FFFD.
    if (i + n >= s.size()) return {n, false, 0};
    const auto b = static_cast<unsigned char>(s[i + n]);
    const unsigned char l = k == 0 ? lo : 0x80;
    const unsigned char h = k == 0 ? hi : 0xBF;
    // The byte that does not fit is left out of the length and is decoded afresh as a possible
    // start: in E2 82 61 the "a" survives.
    if (!in(b, l, h)) return {n, false, 0};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++n;
  }
  return {n, true, cp};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<char32_t> code_points(std::string_view s) {  // `s` is valid UTF-8
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone and nothing checks the end of the text, so the
    // input must be repaired beforehand, as to_lower does.
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}


}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Step st = decode(text, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step st = decode(text, i);
    if (st.valid) {
      out.append(text.substr(i, st.length));
    } else {
      out.append(kReplacement);
    }
    i += st.length;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    // Every byte except a continuation byte (10xxxxxx) starts a code point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Each round takes one byte and the continuation bytes after it, so a count beyond the end gives
  // the whole text.
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Step st = decode(text, begin);
    // An ill-formed byte is not white space and ends the trimming.
    if (!st.valid || !is_white_space(st.code_point)) break;
    begin += st.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Step st = decode(text, start);
    // The decoded sequence must reach exactly to `end`. For "a", a space and a stray 0x80,
    // stepping back lands on the space, whose length of 1 falls short, so nothing is cut.
    if (!st.valid || start + st.length != end || !is_white_space(st.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view next_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // After a final "\n" the rest is empty, so a loop that runs until `rest` is empty sees no extra
  // blank line.
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as less than 0x20 and be
    // escaped.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", b);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// For example U+03C2 takes the two-byte branch: 0xC0 | 0x0F and 0x80 | 0x02 give CF 82.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {
char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

locale_t utf8_ctype() {
  // Made once, on first use, and kept for the life of the process. It is null when the system
  // cannot supply the locale, which to_lower checks.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_fold(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding never changes the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
  return true;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Made only for a text that needs it: making it reads the system's locale
  // files, which no ASCII text needs.
  const locale_t utf8 = ascii ? static_cast<locale_t>(0) : utf8_ctype();
  // Without the locale only ASCII letters are lowered, but ill-formed bytes are still repaired.
  if (ascii || utf8 == static_cast<locale_t>(0)) {
    std::string out = ascii ? std::string(text) : to_valid_utf8(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::vector<char32_t> cps = code_points(to_valid_utf8(text));
  // Looks at the original code points, not the lowered output, so a neighbour's own conversion
  // cannot affect the sigma rule.
  auto letter = [&](std::size_t i) { return iswalpha_l(static_cast<wint_t>(cps[i]), utf8) != 0; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    // towlower_l maps one code point to one, but this letter becomes two, so it is written out
    // here.
    if (cp == 0x130) {
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {
      // Final means a letter before and none after. In "ΟΔΟΣ ΣΑ" the first sigma is followed by a
      // space and becomes U+03C2; the second has no letter before it and becomes U+03C3.
      const bool final_form = i > 0 && letter(i - 1) && !(i + 1 < cps.size() && letter(i + 1));
      append_utf8(final_form ? 0x3C2 : 0x3C3, out);
    } else {
      append_utf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)), out);
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. At
    // 1844674407370955161 a next digit 5 is still within the limit, while 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> parse_i64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  const bool negative = s.starts_with('-');
  // Only one sign is taken off here; parse_u64 refuses a "-" that follows it.
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  const auto magnitude = parse_u64(s);
  // parse_u64 would take a second "+".
  if (!magnitude || s.starts_with('+')) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (*magnitude > kMax + 1) return std::nullopt;
    // The magnitude 9223372036854775808 does not fit a positive int64_t, so it cannot be converted
    // and then negated like the others.
    return *magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::string_view strip_code_fence(std::string_view text) {
  // Trimming first puts the fence at the very ends, where the loops look. The "```json" form must
  // go before the bare one, or the word "json" would be left behind.
  std::string_view t = trim(text);
  while (t.starts_with("```json")) t.remove_prefix(7);
  while (t.starts_with("```")) t.remove_prefix(3);
  while (t.ends_with("```")) t.remove_suffix(3);
  return trim(t);
}

std::optional<std::string_view> outer_span(std::string_view text, char open, char close) {
  const auto first = text.find(open);
  const auto last = text.rfind(close);
  // Nesting is not examined: with braces, "x {a} y {b}" gives "{a} y {b}", and "} {" gives
  // nothing.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that no word is open at the moment.
  std::size_t word_start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
      ++len;
    // One character at a time goes through trim, so words split by the same white space rule;
    // ill-formed bytes count as part of a word.
    const bool space = trim(text.substr(i, len)).empty();
    if (space && word_start != std::string_view::npos) {
      out.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  // A word that runs to the end has no white space after it to close it.
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The text is longer than max_bytes here, so text[cut] exists. For "aé" with a limit of 2 that
  // byte is the second half of é, and the cut moves back to 1.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace orv::util
