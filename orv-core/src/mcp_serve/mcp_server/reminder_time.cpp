// Reminder and schedule time texts; see reminder_time.h.
#include "mcp_server/reminder_time.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <vector>

#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using namespace std::chrono;
using user_time::LocalDateTime;
using user_time::UtcDateTime;

// An empty text passes, so callers must check the length themselves. They do so before they rely
// on the digits.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only (the caller has checked), small enough not to overflow.
int small_number(std::string_view s) {
  int n = 0;
  for (char c : s) {
    n = n * 10 + (c - '0');
    // Stops long digit runs before they overflow: n is at most 100000 when multiplied, so it never
    // exceeds 1000009. The cut-off value is still far above every limit tested here, so such a
    // number is refused.
    if (n > 100000) return n;
  }
  return n;
}

// Empty parts are kept: "1::2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers can thus rely on the number of parts. The parts are views into `text`, whose characters
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// `below` is exclusive, 24 for hours and 60 for minutes. The digit check has to come before
// small_number, which does not look at what it converts.
bool is_field(std::string_view s, std::size_t min_len, std::size_t max_len, int below) {
  return s.size() >= min_len && s.size() <= max_len && all_digits(s) && small_number(s) < below;
}

std::string format_minute(LocalDateTime t) {
  return user_time::format_local(t, "%Y-%m-%d %H:%M");
}

}  // namespace

std::optional<std::string> resolve_bare_clock_time(std::string_view text, bool ambiguous_12h,
                                                   user_time::LocalDateTime now_local) {
  const std::string_view t = util::trim(text);
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hour_part = t.substr(0, colon);
  const std::string_view minute_part = t.substr(colon + 1);
  // All after the first colon is the minute part, so "3:30:00" has a part of five characters and
  // is refused here.
  if (hour_part.empty() || minute_part.size() != 2) return std::nullopt;
  if (!all_digits(hour_part) || !all_digits(minute_part)) return std::nullopt;
  // Without the flag a two-digit hour such as "11:30" is not resolved. The caller gets nothing and
  // can read the text as a 24-hour time.
  if (!ambiguous_12h && hour_part.size() != 1) return std::nullopt;
  const int hour = small_number(hour_part);
  const int minute = small_number(minute_part);
  if (hour < 1 || hour > 12 || minute > 59) return std::nullopt;

  // Twelve is the odd hour: it means 0 in the morning and 12 in the evening. "12:15" gives 00:15
  // and 12:15, "3:30" gives 03:30 and 15:30.
  const seconds morning = hours(hour == 12 ? 0 : hour) + minutes(minute);
  const seconds evening = hours(hour == 12 ? 12 : hour + 12) + minutes(minute);
  const auto day = floor<days>(now_local);
  // Fractions are dropped before the strict comparisons below, so at 15:30:00.5 the time 15:30
  // counts as passed, just as it does at 15:30:00.
  const seconds now = floor<seconds>(now_local - day);
  LocalDateTime chosen;
  // The candidates are tried from earliest to latest, so the first one still ahead is the next
  // occurrence. For "3:30" at 10:00 the morning has passed and 15:30 is taken.
  if (morning > now) {
    chosen = day + morning;
  } else if (evening > now) {
    chosen = day + evening;
  } else {
    // Both times of today are gone, so the earlier one of the next day follows. Adding a day rolls
    // over month ends: 9:00 asked at 23:00 on February 28, 2025 gives March 1.
    chosen = day + days(1) + morning;
  }
  return format_minute(chosen);
}

std::optional<std::string> normalize_clock_time(std::string_view text) {
  // Nothing is trimmed here: in " 7:05" the hour field holds a blank, which is no digit, and the
  // text is refused. normalize_when trims before it calls.
  const auto parts = split(text, ':');
  if (parts.size() == 3) {
    if (!is_field(parts[0], 1, 2, 24) || !is_field(parts[1], 2, 2, 60) ||
        !is_field(parts[2], 2, 2, 60))
      return std::nullopt;
    return fmt::format("{:02}:{:02}:{:02}", small_number(parts[0]), small_number(parts[1]),
                       small_number(parts[2]));
  }
  if (parts.size() == 2) {
    if (!is_field(parts[0], 1, 2, 24) || !is_field(parts[1], 2, 2, 60)) return std::nullopt;
    return fmt::format("{:02}:{:02}", small_number(parts[0]), small_number(parts[1]));
  }
  return std::nullopt;
}

std::optional<std::string> normalize_when(std::string_view text) {
  const std::string_view t = util::trim(text);
  const std::string lower = util::to_lower(t);
  // What follows "in " is not examined, so "in foo" is passed on too and left to the scheduler to
  // judge. A lone "in " has lost its blank to the trim and does not match.
  if (lower.starts_with("in ") && t.size() > 3) return lower;
  // The normalized clock starts with "HH:MM", so the cut drops seconds: "07:05:59" becomes "at
  // 07:05". A text with a date keeps its seconds.
  if (auto clock = normalize_clock_time(t)) return "at " + clock->substr(0, 5);

  // One rule for every time text of the tools: each capital T is a space.
  std::string spaced(t);
  for (char& c : spaced)
    if (c == 'T') c = ' ';
  const auto space = spaced.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string_view date_part = std::string_view(spaced).substr(0, space);
  // Trimming takes up extra blanks, so "2025-03-07TT07:05" still yields "07:05".
  const std::string_view rest = util::trim(std::string_view(spaced).substr(space + 1));
  const auto date_fields = split(date_part, '-');
  // Widths and digits are checked, not the calendar: "2025-99-99 10:00" gets through as a schedule
  // text.
  if (date_fields.size() != 3 || date_fields[0].size() != 4 || date_fields[1].size() != 2 ||
      date_fields[2].size() != 2)
    return std::nullopt;
  for (auto f : date_fields)
    if (!all_digits(f)) return std::nullopt;
  auto clock = normalize_clock_time(rest);
  if (!clock) return std::nullopt;
  // Five characters mean "HH:MM" without seconds. The dated form always carries them.
  if (clock->size() == 5) *clock += ":00";
  return fmt::format("at {} {}", date_part, *clock);
}

std::optional<std::string> format_local_time(std::string_view text, const user_time::UserZone& zone) {
  // The order matters: c_encoding() numbers the days from Sunday as 0, and the month is used less
  // one.
  static constexpr std::array<std::string_view, 7> kWeekdays = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};

  const std::string_view t = util::trim(text);
  // RFC 3339 comes first because it carries its own offset. The plain form has none and is taken
  // as UTC.
  std::optional<UtcDateTime> utc = user_time::read_rfc3339(t);
  if (!utc) {
    auto naive = user_time::read_pattern(t, "%Y-%m-%d %H:%M:%S");
    if (!naive) return std::nullopt;
    utc = user_time::as_utc(*naive);
  }
  // The zone is applied before the day is taken, so the date shown is the person's: 23:30 UTC on
  // December 31 is January 1 in Berlin.
  const auto local = floor<seconds>(zone.to_local(*utc));
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const weekday wd{day};
  const hh_mm_ss<seconds> tod{local - day};
  const int h24 = static_cast<int>(tod.hours().count());
  // Hours 0 and 12 both show as 12, and 15 shows as 3. AM or PM is chosen from the 24-hour value.
  const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
  return fmt::format("{}, {} {}, {:04} at {}:{:02} {}", kWeekdays[wd.c_encoding()],
                     kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()), h12,
                     tod.minutes().count(), h24 < 12 ? "AM" : "PM");
}

std::optional<std::string> format_local_time(std::string_view text) {
  return format_local_time(text, user_time::user_tz());
}

}  // namespace orv::mcp_server
