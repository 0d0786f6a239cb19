// Dating the relative phrases of old notes: the whole-word match, the
// note's base date and the eleven replacements.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "memory_janitor/run.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory_janitor {
namespace {

namespace ch = std::chrono;

// The phrases in the order they are applied.
constexpr std::array<std::string_view, 11> kPhrases = {
    "last week", "this week",     "yesterday",      "today",      "tomorrow",     "just now",
    "recently",  "this morning",  "this afternoon", "last night", "the other day",
};

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether the code point starting at byte `at` is a letter or a digit. A
// byte that does not start a well-formed sequence counts as neither.
bool alnum_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return (lead >= '0' && lead <= '9') || ((lead | 0x20) >= 'a' && (lead | 0x20) <= 'z');
  const std::size_t len = tokenizer::unicode::sequence_length(lead);
  if (len < 2 || at + len > text.size()) return false;
  for (std::size_t k = 1; k < len; ++k)
    if (!is_continuation(static_cast<unsigned char>(text[at + k]))) return false;
  std::size_t i = 0;
  return tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(text.substr(at, len), i));
}

// Whether the code point that ends just before byte `end` is a letter or a digit.
bool alnum_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  if (tokenizer::unicode::sequence_length(static_cast<unsigned char>(text[start])) != end - start)
    return false;
  return alnum_at(text, start);
}

// Whether `phrase` stands at byte `at` of `text` as a whole word.
bool word_at(std::string_view text, std::size_t at, std::string_view phrase) {
  if (text.size() - at < phrase.size()) return false;
  if (!util::ascii_iequals(text.substr(at, phrase.size()), phrase)) return false;
  if (at > 0 && alnum_before(text, at)) return false;
  const std::size_t end = at + phrase.size();
  return end == text.size() || !alnum_at(text, end);
}

// Every whole-word occurrence of `phrase` replaced by `with`, left to right.
std::string replace_words(std::string_view text, std::string_view phrase, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (word_at(text, i, phrase)) {
      out += with;
      i += phrase.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int number(std::string_view s) {
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

// The calendar date of a stored `created_at`: "YYYY-MM-DD" alone, or
// followed by "T", "t" or " ", "HH:MM:SS" and an optional fraction.
std::optional<ch::sys_days> base_day(std::string_view at) {
  if (at.size() < 10 || at[4] != '-' || at[7] != '-') return std::nullopt;
  if (!digits(at.substr(0, 4)) || !digits(at.substr(5, 2)) || !digits(at.substr(8, 2))) return std::nullopt;
  const ch::year_month_day ymd{ch::year(number(at.substr(0, 4))),
                               ch::month(static_cast<unsigned>(number(at.substr(5, 2)))),
                               ch::day(static_cast<unsigned>(number(at.substr(8, 2))))};
  if (!ymd.ok()) return std::nullopt;
  if (at.size() > 10) {
    const std::string_view time = at.substr(11);
    if ((at[10] != 'T' && at[10] != 't' && at[10] != ' ') || time.size() < 8 || time[2] != ':' ||
        time[5] != ':' || !digits(time.substr(0, 2)) || !digits(time.substr(3, 2)) || !digits(time.substr(6, 2)))
      return std::nullopt;
    if (number(time.substr(0, 2)) > 23 || number(time.substr(3, 2)) > 59 || number(time.substr(6, 2)) > 60)
      return std::nullopt;
    const std::string_view rest = time.substr(8);
    if (!rest.empty() && (rest[0] != '.' || !digits(rest.substr(1)))) return std::nullopt;
  }
  return ch::sys_days(ymd);
}

std::string date_text(ch::sys_days day) {
  const ch::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

bool in_range(ch::sys_days day) {
  const ch::year y = ch::year_month_day(day).year();
  return y >= ch::year(1) && y <= ch::year(9999);
}

}  // namespace

bool has_relative_date(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    for (const std::string_view phrase : kPhrases)
      if (word_at(text, i, phrase)) return true;
  return false;
}

std::string week_start(ch::sys_days day) {
  const ch::weekday wd(day);
  return date_text(day - ch::days((wd.c_encoding() + 6) % 7));
}

std::optional<std::string> date_relative_phrases(std::string_view text, std::string_view created_at) {
  const auto base = base_day(created_at);
  if (!base) return std::nullopt;
  const ch::sys_days week_ago = *base - ch::days(7);
  const ch::sys_days day_before = *base - ch::days(1);
  const ch::sys_days day_after = *base + ch::days(1);
  // The Monday of the week before can lie up to 13 days back.
  if (!in_range(week_ago - ch::days(6)) || !in_range(day_after)) return std::nullopt;
  const std::string day = date_text(*base);
  const std::string around = fmt::format("around {}", day);
  const std::array<std::string, 11> with = {
      fmt::format("week of {}", week_start(week_ago)),
      fmt::format("week of {}", week_start(*base)),
      date_text(day_before),
      day,
      date_text(day_after),
      around,
      around,
      day,
      day,
      date_text(day_before),
      around,
  };
  std::string out(text);
  for (std::size_t k = 0; k < kPhrases.size(); ++k) out = replace_words(out, kPhrases[k], with[k]);
  return out;
}

}  // namespace orv::memory_janitor
