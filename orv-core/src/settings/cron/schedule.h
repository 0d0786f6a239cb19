// Cron expressions in the seven-field form the scheduler stores: second,
// minute, hour, day of month, month, day of week, year. A `Schedule` is the
// parsed expression, a plain copyable value that is safe to share between
// threads; parsing keeps no state.
//
// Grammar of one field: a list of items joined by ","; an item is "*", a
// value, or a range "a-b", each optionally followed by "/step" ("*/15",
// "10/20" meaning 10 to the field's end, "9-17/4"). "?" stands alone in the
// day-of-month or day-of-week field and means any day. Ranges run forwards.
//
// | field        | values                                                  |
// |--------------|---------------------------------------------------------|
// | second       | 0-59                                                    |
// | minute       | 0-59                                                    |
// | hour         | 0-23                                                    |
// | day of month | 1-31                                                    |
// | month        | 1-12 or JAN-DEC                                         |
// | day of week  | 0-7 (0 and 7 are Sunday, 1 Monday) or SUN-SAT; as the   |
// |              | end of a range SUN is 7, so "FRI-SUN" and "SUN-SUN"     |
// |              | (the whole week) read as they sound                     |
// | year         | 1970-2099                                               |
//
// Names are case-insensitive. The whole expression may instead be one of
// "@hourly", "@daily" (midnight) or "@weekly" (Sunday midnight).
//
// When both day fields are restricted (neither is "*" or "?"), a day matches
// when either matches, as in classic cron: "0 0 9 13 * FRI *" fires on the
// 13th and on every Friday.
#pragma once

#include <bitset>
#include <chrono>
#include <string_view>

#include "util/error.h"

namespace orv::cron {

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2099;

struct Schedule {
  // Bit v is set when value v matches.
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;  // bits 1-31
  std::bitset<13> months;         // bits 1-12
  std::bitset<7> days_of_week;    // 0 = Sunday
  std::bitset<kLastYear - kFirstYear + 1> years;  // bit 0 = kFirstYear
  // The day field was written "*" or "?": it places no condition of its own.
  bool any_day_of_month = true;
  bool any_day_of_week = true;

  bool matches_year(int year) const {
    return year >= kFirstYear && year <= kLastYear && years[static_cast<std::size_t>(year - kFirstYear)];
  }
  bool matches_day(std::chrono::year_month_day date) const;

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// Reads a seven-field expression or one of the three shorthand words
// (surrounding white space ignored). The error names the field and what is
// wrong with it, e.g. "hour: 24 is out of range 0-23".
Result<Schedule> parse(std::string_view expression);

}  // namespace orv::cron
