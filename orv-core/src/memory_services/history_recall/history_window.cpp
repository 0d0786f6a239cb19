// Time phrases of history questions: an explicit date, a month with a year
// or a lead word, a year after a preposition, "last month" and "last year".
#include "history_recall/history_window.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "tokenizer/unicode.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

using namespace std::chrono;

// Compiled once for the process, then shared read-only (a function-local
// static is initialised under the compiler's one-time guard).
const re2::RE2& date_re() {
  // The optional first group catches "before" with its white space. explicit_date only asks
  // whether that group is empty.
  static const re2::RE2 re(R"((before\s+)?\b(\d{4}-\d{2}-\d{2})\b)");
  return re;
}

struct MonthWord {
  std::string_view word;
  unsigned month;
};

// Words are compared whole, so "mar" does not match "market". The entries must be lower-case,
// because the words they meet come from normalize.
constexpr std::array<MonthWord, 24> kMonthWords = {{
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
}};

// A month without a year counts only right after one of these. "on" is not among them, so "on
// march 15" gives no date.
constexpr std::array<std::string_view, 12> kLeadWords = {"before", "during", "around", "since",
                                                         "early",  "in",     "by",     "of",
                                                         "late",   "till",   "mid",    "until"};

std::optional<unsigned> month_of(std::string_view word) {
  for (const MonthWord& m : kMonthWords) {
    if (m.word == word) return m.month;
  }
  return std::nullopt;
}

bool is_lead_word(std::string_view word) {
  for (std::string_view lead : kLeadWords) {
    if (lead == word) return true;
  }
  return false;
}

// Words that put the date before the start of the named period.
bool is_up_to_start(std::string_view word) {
  return word == "till" || word == "until" || word == "before";
}

// Only the digits 0 to 9, fitting a signed 32-bit integer.
std::optional<std::int32_t> number_of(std::string_view word) {
  // normalize keeps digits of other scripts too, and the loop turns those away. A digit run too
  // large for 32 bits fails in from_chars and is no number either.
  if (word.empty()) return std::nullopt;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The returned views point into `text`, so the string behind it must outlive them. Empty pieces
// between spaces are dropped.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::optional<sys_days> day_of(int y, unsigned m, unsigned d) {
  const year_month_day ymd{year{y}, month{m}, day{d}};
  // The calendar check turns away dates such as 2025-02-30, which would otherwise convert to some
  // other day.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

std::optional<sys_days> last_day_of_month(int y, unsigned m) {
  const year_month_day_last last{year{y}, month_day_last{month{m}}};
  if (!last.ok()) return std::nullopt;
  return sys_days{last};
}

std::optional<sys_days> explicit_date(const std::string& lowered) {
  std::string before;
  std::string date;
  // Only the first date in the prompt is looked at. The pattern fixes its shape to ten ASCII
  // characters, which is why the offsets 0, 5 and 8 below can be read without further checks.
  if (!re2::RE2::PartialMatch(lowered, date_re(), &before, &date)) return std::nullopt;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  std::from_chars(date.data(), date.data() + 4, y);
  std::from_chars(date.data() + 5, date.data() + 7, m);
  std::from_chars(date.data() + 8, date.data() + 10, d);
  const auto day = day_of(y, m, d);
  if (!day) return std::nullopt;
  // "before 2025-03-01" means the state at the end of 2025-02-28, so one day is taken off.
  return before.empty() ? *day : *day - days{1};
}

// nullopt: no month word counted. A counted word whose date cannot be formed
// gives a present but empty inner value.
std::optional<std::optional<sys_days>> month_pass(const std::vector<std::string_view>& w,
                                                  const year_month_day& today) {
  const int this_year = static_cast<int>(today.year());
  const unsigned this_month = static_cast<unsigned>(today.month());
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto m = month_of(w[i]);
    if (!m) continue;
    std::optional<int> y;
    if (i + 1 < w.size()) {
      const auto n = number_of(w[i + 1]);
      // The range keeps a day number from passing as a year: in "march 15" the 15 is refused, and
      // the month then needs a lead word.
      if (n && *n >= 1900 && *n <= this_year) y = *n;
    }
    // A month that has not begun this year is taken from last year. With today 2025-08-10, "in
    // december" gives 2024 and "in august" gives 2025.
    if (!y && i >= 1 && is_lead_word(w[i - 1])) y = *m <= this_month ? this_year : this_year - 1;
    if (!y) continue;
    // "before june" in 2025 takes 2025-06-01 less one day, 2025-05-31. Other lead words mean the
    // whole month, so its last day is used.
    if (i >= 1 && is_up_to_start(w[i - 1])) {
      const auto first = day_of(*y, *m, 1);
      return first ? std::optional<sys_days>(*first - days{1}) : std::nullopt;
    }
    return last_day_of_month(*y, *m);
  }
  return std::nullopt;
}

std::optional<std::optional<sys_days>> year_pass(const std::vector<std::string_view>& w,
                                                 const year_month_day& today) {
  const int this_year = static_cast<int>(today.year());
  // The scan starts at the second word because a year needs a preposition before it. "bug 2024" is
  // passed over and the search goes on.
  for (std::size_t i = 1; i < w.size(); ++i) {
    const auto n = number_of(w[i]);
    if (!n || *n < 1900 || *n > this_year) continue;
    if (w[i - 1] == "in" || w[i - 1] == "by" || w[i - 1] == "during") return day_of(*n, 12, 31);
    // "until 2024" ends with the year before, 2023-12-31.
    if (is_up_to_start(w[i - 1])) return day_of(*n - 1, 12, 31);
  }
  return std::nullopt;
}

std::optional<sys_days> phrase_date(const std::vector<std::string_view>& w,
                                    const year_month_day& today) {
  // A space on both sides of each word lets find match whole words only, even at the start or end
  // of the prompt.
  std::string t = " ";
  for (std::string_view word : w) {
    t += word;
    t += ' ';
  }
  if (t.find(" last month ") != std::string::npos) {
    const auto first =
        day_of(static_cast<int>(today.year()), static_cast<unsigned>(today.month()), 1);
    // The day before the first of this month is the end of last month, also across a year: from
    // 2025-01-01 it gives 2024-12-31.
    return first ? std::optional<sys_days>(*first - days{1}) : std::nullopt;
  }
  if (t.find(" last year ") != std::string::npos) {
    return day_of(static_cast<int>(today.year()) - 1, 12, 31);
  }
  return std::nullopt;
}

std::optional<sys_days> window_day(std::string_view prompt, const year_month_day& today) {
  // The explicit date is sought in the lower-cased prompt, not the normalized one, since normalize
  // turns the hyphens of a date into spaces. An impossible date falls through to the word rules.
  if (const auto day = explicit_date(util::to_lower(prompt))) return day;
  const std::string normal = normalize(prompt);
  // `normal` must stay a named local, as the words are views into it.
  const std::vector<std::string_view> words = split_words(normal);
  // The order sets the priority: month, then year, then phrase. "in march 2024" is settled here,
  // so the year pass cannot widen it to the end of 2024.
  if (const auto counted = month_pass(words, today)) return *counted;
  if (const auto counted = year_pass(words, today)) return *counted;
  return phrase_date(words, today);
}

}  // namespace

std::string normalize(std::string_view text) {
  const std::string lowered = util::to_lower(text);
  std::string out;
  out.reserve(lowered.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < lowered.size()) {
    const std::size_t start = i;
    const char32_t c = tokenizer::unicode::next(lowered, i);
    // The underscore is ruled out by name so that snake_case splits into two words.
    const bool kept = c == '\'' || (c != '_' && tokenizer::unicode::is_word_char(c));
    if (!kept) {
      pending_space = true;
      continue;
    }
    // A space is written only when a kept character follows earlier output. Leading and trailing
    // separators therefore leave nothing behind, and a run of them leaves one space.
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out.append(lowered, start, i - start);
  }
  return out;
}

std::optional<std::string> history_window(std::string_view prompt, year_month_day today) {
  if (!today.ok()) return std::nullopt;
  auto day = window_day(prompt, today);
  if (!day) return std::nullopt;
  // A period still running, or a date ahead, is cut back to today: on 2025-08-10, "in august"
  // would otherwise give 2025-08-31.
  if (*day > sys_days{today}) day = sys_days{today};
  const year_month_day ymd{*day};
  // recall_history.cpp takes the first ten characters as the date, so the zero-padded form has to
  // stay.
  return fmt::format("{:04}-{:02}-{:02} 23:59:59", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// Flooring to whole days drops the time of day from the person's local time and leaves the date.
year_month_day user_today() { return year_month_day{floor<days>(user_time::now_in_user_tz())}; }

bool has_time_window(std::string_view prompt) {
  return history_window(prompt, user_today()).has_value();
}

}  // namespace orv::history_recall
