// Unicode and number helpers of the rule language.
#include "parameter_engine/rule_text.h"

#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <charconv>
#include <mutex>
#include <string>
#include <unordered_map>
#include <cmath>

#include "util/text.h"

namespace orv::parameter_engine {
namespace {

// Unconditional upper-case mappings that expand to more than one character
// (the C library only knows one-to-one mappings).
struct Expansion {
  char32_t from;
  std::u32string_view to;
};
// to_upper scans this table in order and stops at the first hit, so each character needs just one
// entry. Characters not listed go to the C library.
constexpr Expansion kUpperExpansions[] = {
    {U'\u00DF', U"SS"},
    {U'\u0149', U"\u02BCN"},
    {U'\u01F0', U"J\u030C"},
    {U'\u0390', U"\u0399\u0308\u0301"},
    {U'\u03B0', U"\u03A5\u0308\u0301"},
    {U'\u0587', U"\u0535\u0552"},
    {U'\u1E96', U"H\u0331"},
    {U'\u1E97', U"T\u0308"},
    {U'\u1E98', U"W\u030A"},
    {U'\u1E99', U"Y\u030A"},
    {U'\u1E9A', U"A\u02BE"},
    {U'\uFB00', U"FF"},
    {U'\uFB01', U"FI"},
    {U'\uFB02', U"FL"},
    {U'\uFB03', U"FFI"},
    {U'\uFB04', U"FFL"},
    {U'\uFB05', U"ST"},
    {U'\uFB06', U"ST"},
};

// Created once, on first use, and kept for the life of the process; the global locale is not
// touched. It is null when the system has no C.UTF-8, and to_upper tests for that before passing
// it on.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Unlike isdigit, this ignores the locale and accepts negative char values, which occur in UTF-8
// text.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The text is repaired first, so the lead byte alone can be relied on for the length. For é (C3
// A9), C3 is below E0, so n is 2; its low bits give 3, and 3 << 6 | 0x29 is U+00E9.
std::u32string code_points(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b0 = static_cast<unsigned char>(valid[i]);
    std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n && i + k < valid.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string from_code_points(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (const char32_t cp : cps) util::append_utf8(cp, out);
  return out;
}

std::string to_upper(std::string_view text) {
  // ASCII text needs no decoding and takes the short path below.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Without a locale only a to z are raised, and the expansion table is not used either; text that
  // is not ASCII is still repaired.
  if (ascii || utf8_locale() == static_cast<locale_t>(0)) {
    std::string out = ascii ? std::string(text) : util::to_valid_utf8(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : code_points(text)) {
    bool expanded = false;
    // The table must come before towupper_l, which maps one character to one and so cannot turn ß
    // into SS.
    for (const auto& e : kUpperExpansions) {
      if (e.from == cp) {
        for (const char32_t t : e.to) util::append_utf8(t, out);
        expanded = true;
        break;
      }
    }
    if (!expanded) {
      util::append_utf8(static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale())),
                        out);
    }
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would be found at the same position again and again, and the loop below would
  // never advance. Working by code points also keeps `to` from landing inside a multi-byte
  // character. An empty text yields `to` once.
  if (from.empty()) {
    const std::u32string cps = code_points(text);
    out.append(to);
    for (const char32_t cp : cps) {
      util::append_utf8(cp, out);
      out.append(to);
    }
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Continues behind the hit in the source text, so inserted text is never searched: "aaa" with
    // "aa" to "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Splitting works on code points because some spaces take several bytes in UTF-8, and a byte such
// as 0x85 also occurs inside other characters.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  const std::u32string cps = code_points(text);
  std::u32string current;
  auto space = [](char32_t c) {
    // The White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  for (const char32_t c : cps) {
    if (space(c)) {
      if (!current.empty()) words.push_back(from_code_points(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // A text that does not end in white space still has its last word pending here.
  if (!current.empty()) words.push_back(from_code_points(current));
  return words;
}

// The form is checked by hand before from_chars, which would accept a valid beginning and stop
// there. The sign is taken off first because from_chars refuses a plus; a second sign, as in
// "+-5", then fails for want of digits.
std::optional<double> read_float(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (util::ascii_iequals(rest, "inf") || util::ascii_iequals(rest, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (util::ascii_iequals(rest, "nan")) return std::nan("");
  // digits [. digits] [e [sign] digits], at least one digit before the exponent
  std::size_t i = 0, digits = 0;
  while (i < rest.size() && ascii_digit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && ascii_digit(rest[i])) ++i, ++digits;
  }
  // Turns away ".", "e5" and the empty text, while "5." and ".5" have their one digit.
  if (digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < rest.size() && ascii_digit(rest[i])) ++i, ++exp_digits;
    // "1e" and "1e+" are refused as a whole rather than read as 1.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; tell them
    // apart by the exponent's sign.
    const std::size_t e = rest.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<long long> read_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Refuses the empty text and a lone sign, and so guarantees that text[0] exists below.
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (!ascii_digit(c)) return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  const std::string_view body = text[0] == '+' ? digits : text;
  long long value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // A number outside the 64-bit range ends here as nothing. The minus sign is parsed together with
  // the digits, so -9223372036854775808 fits although its magnitude alone would not.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

std::shared_ptr<const re2::RE2> compile_regex(std::string_view expression) {
  // Expressions come from rule texts and the built-in patterns, a small set;
  // the bound only keeps a stream of distinct ones from growing the cache
  // without end (refusals are kept too, so they are not compiled again).
  constexpr std::size_t kMostCached = 512;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const re2::RE2>> cache;
  {
    std::lock_guard lock(mutex);
    // A hit may hold null: that is a remembered refusal.
    if (auto it = cache.find(std::string(expression)); it != cache.end()) return it->second;
  }
  RE2::Options options;
  options.set_log_errors(false);
  // Bounds the automaton an expression from a rule text may build.
  options.set_max_mem(8 << 20);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(expression.data(), expression.size()), options);
  // Compilation runs without the lock, so a slow expression does not hold up other look-ups. Two
  // threads may then compile the same expression; emplace keeps the first entry and the other
  // thread returns its own equal copy.
  std::shared_ptr<const re2::RE2> compiled = re->ok() ? std::move(re) : nullptr;
  std::lock_guard lock(mutex);
  // Dropping the entries does not disturb callers, whose shared pointers keep their expressions
  // alive.
  if (cache.size() >= kMostCached) cache.clear();
  cache.emplace(std::string(expression), compiled);
  return compiled;
}

}  // namespace orv::parameter_engine
