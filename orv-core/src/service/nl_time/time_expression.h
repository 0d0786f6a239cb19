// Reminder sentences ("remind me to call the bank tomorrow at 9am") as the
// arguments of the reminder tool: the reminder's text and a time expression
// ("in 2h", "5:00", "17:05" or "2025-03-05 09:00") that the tool resolves.
//
// Pure text functions; the clock is a parameter, except in
// parse_time_expression_now. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::nl_time {

using Date = std::chrono::year_month_day;

// {"text": "⏰ <reminder>", "at": <time>[, "ambiguous_12h": true]} for a
// sentence with one unambiguous time and at most one date, on the clock
// `today` and `now_seconds` (seconds since local midnight). Nothing for any
// sentence it cannot read with certainty: no time phrase, an hour or minute
// out of range, a date in the past or dates that disagree, date words it
// does not understand, a time today that is not later than now, or no text
// left for the reminder. "ambiguous_12h" marks an hour from 1 to 12 given
// without am or pm and without a date.
std::optional<nlohmann::json> parse_time_expression(std::string_view text, Date today,
                                                    std::uint32_t now_seconds);

// The same on the person's clock (their zone, now).
std::optional<nlohmann::json> parse_time_expression_now(std::string_view text);

// 1 to 12 from a month name or its first three letters, any case.
std::optional<unsigned> month_from_name(std::string_view name);

// The date of `month` and `day`: in today's year when that is not in the
// past, else the next year; with `year_text` ("25" is 2025) that year,
// which must not lie in the past. Nothing for an invalid date.
std::optional<Date> resolve_calendar_date(Date today, unsigned month, unsigned day,
                                          std::optional<std::string_view> year_text);

// `text` without the run of ".", ",", "!" and "?" at its end.
std::string trim_trailing_punctuation(std::string_view text);

}  // namespace orv::nl_time
