// Finding and normalising value tokens.
#include "memory/fact_groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "util/text.h"

namespace orv::memory::fact_groups {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
// ASCII ranges only, so no byte of a multi-byte character counts as a word character and the
// locale plays no part.
bool is_word(char ch) {
  return is_digit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}
bool in_value_run(char ch) {
  return is_digit(ch) || ch == ',' || ch == '.' || ch == '/' || ch == ':' || ch == '%' || ch == '-';
}

// The length of a currency sign at `at` ("$" is one byte, "€" three, "£"
// two), or 0.
std::size_t currency_at(std::string_view line, std::size_t at) {
  // `at` must not lie past the end of the line, or substr throws; the loop in matches keeps to
  // that.
  for (std::string_view sign : {"$", "€", "£"})
    if (line.substr(at).starts_with(sign)) return sign.size();
  return 0;
}

// The matches of the value pattern, leftmost first, without overlaps.
std::vector<std::string_view> matches(std::string_view line) {
  // The results are views into `line` and are valid only as long as its text is.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t start = i;
    std::size_t digit = i;
    // A sign counts only with a digit right behind it: "$5" is taken whole, while "$ 7" yields
    // just "7".
    if (const std::size_t sign = currency_at(line, i);
        sign != 0 && i + sign < line.size() && is_digit(line[i + sign]))
      digit = i + sign;
    if (!is_digit(line[digit])) {
      // Going on by single bytes is fine inside a multi-byte character, since none of its bytes
      // looks like a digit.
      ++i;
      continue;
    }
    // The word tail ends the match and the value run is not resumed: "9x_y-z" gives "9x_y", while
    // "12.5%off" is taken whole.
    std::size_t end = digit + 1;
    while (end < line.size() && in_value_run(line[end])) ++end;
    while (end < line.size() && is_word(line[end])) ++end;
    out.push_back(line.substr(start, end - start));
    i = end;
  }
  return out;
}

// An identifier (a commit hash, an id) is no value: 4 bytes or more of
// "-", digits and a to f, with at least one letter.
bool is_identifier(std::string_view token) {
  // Short mixtures such as "1a2" stay values. The caller lower-cases the token first, so
  // upper-case hex is recognised too.
  if (token.size() < 4) return false;
  bool letter = false;
  for (char ch : token) {
    if (ch >= 'a' && ch <= 'f') {
      letter = true;
    } else if (!is_digit(ch) && ch != '-') {
      return false;
    }
  }
  // Without the need for a letter, "2024-01-05" and "1234" would be thrown away as identifiers.
  return letter;
}

std::optional<unsigned> whole_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text and overflow set an error, and the end check refuses trailing characters, so "3a"
  // is no number. Leading zeros are accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// m/d/yyyy as yyyy-mm-dd; month and day are not checked against each other.
std::optional<std::string> as_date(std::string_view token) {
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = token.find('/', start);
    // A fourth piece, as in "1/15/2024/1", is refused here before it could be written past the
    // array.
    if (count == pieces.size()) return std::nullopt;
    pieces[count++] = token.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (count != 3) return std::nullopt;
  const auto month = whole_number(pieces[0]);
  const auto day = whole_number(pieces[1]);
  if (!month || *month < 1 || *month > 12 || !day || *day < 1 || *day > 31) return std::nullopt;
  // Two-digit years are not expanded: "3/15/24" fails here and keeps its spelling.
  if (pieces[2].size() != 4 || !std::ranges::all_of(pieces[2], is_digit)) return std::nullopt;
  // Padding gives "3/15/2024" the same form as a text that already says "2024-03-15".
  return fmt::format("{}-{:02}-{:02}", pieces[2], *month, *day);
}

// A unit ending and its replacement, compared with text that is already in lower case.
struct Unit {
  std::string_view spelling;
  std::string_view short_form;
};
// Tried in order; the first ending that matches is replaced.
constexpr std::array<Unit, 18> kUnits = {{
    {"/months", "/mo"},
    {"/month", "/mo"},
    {"months", "mo"},
    {"month", "mo"},
    {"/years", "/yr"},
    {"/year", "/yr"},
    {"years", "yr"},
    {"year", "yr"},
    {"/hours", "/hr"},
    {"/hour", "/hr"},
    {"hours", "hr"},
    {"hour", "hr"},
    {"weeks", "wk"},
    {"week", "wk"},
    {"seconds", "s"},
    {"second", "s"},
    {"secs", "s"},
    {"sec", "s"},
}};

void add_token(std::string_view match, std::set<std::string>& out) {
  // Sentence punctuation goes first, so "2/31/2024." can still be read as a date. "%" is not in
  // the list and stays. The match holds a digit, so it never runs empty.
  while (!match.empty() && std::string_view(",-./:").find(match.back()) != std::string_view::npos)
    match.remove_suffix(1);
  std::string token = util::to_lower(match);
  if (is_identifier(token)) return;
  if (auto date = as_date(token)) {
    out.insert(std::move(*date));
    return;
  }
  for (const auto& unit : kUnits) {
    if (token.ends_with(unit.spelling)) {
      token.replace(token.size() - unit.spelling.size(), unit.spelling.size(), unit.short_form);
      // At most one ending is replaced: "$20/month" becomes "$20/mo".
      break;
    }
  }
  out.insert(std::move(token));
}

}  // namespace

std::set<std::string> value_tokens(std::string_view text) {
  std::set<std::string> out;
  std::size_t start = 0;
  // With `<=`, empty text or text after a last newline gives one empty line; start then becomes
  // size + 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // Trimming comes before the "#" test, so indented heading lines are skipped as well.
    const std::string_view line = util::trim(text.substr(start, end - start));
    if (!line.starts_with('#'))
      for (std::string_view match : matches(line)) add_token(match, out);
    start = end + 1;
  }
  return out;
}

// The map's keys are views, so the strings behind them must outlive the lookup.
std::optional<std::size_t> position_of(const std::unordered_map<std::string_view, std::size_t>& positions,
                                       std::string_view id) {
  if (positions.empty()) return std::nullopt;
  auto it = positions.find(id);
  if (it == positions.end()) return std::nullopt;
  return it->second;
}

}  // namespace orv::memory::fact_groups
