// Reading and writing date-time texts by pattern: the stored form
// "%Y-%m-%d %H:%M:%S", the forms people type, and RFC 3339 with an offset.
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"

namespace orv::user_time {

// Reads `text` with a pattern of the fields %Y (1 to 4 digits), %m %d %H %M
// %S (1 or 2 digits each), %.f ("." and 1 to 9 digits) and literal
// characters; the pattern must consume the whole text. Fields absent from
// the pattern are zero (a date alone is midnight). Nothing for an impossible
// date or time, or one outside the years 1678 to 2261.
std::optional<LocalDateTime> read_pattern(std::string_view text, std::string_view pattern);

// An RFC 3339 date-time with its offset ("Z", "z" or "+hh:mm"; "T", "t" or
// a space between date and time; any fraction, kept to nanoseconds): the
// UTC instant it names.
std::optional<UtcDateTime> read_rfc3339(std::string_view text);

// A local reading formatted with strftime-style fields (%Y %m %d %H %M %S %A
// %B ...), to the second. %z and %Z show `offset` and `abbrev`, or nothing
// when they are not given.
std::string format_local(LocalDateTime t, std::string_view pattern,
                         std::optional<std::chrono::seconds> offset = std::nullopt,
                         std::optional<std::string_view> abbrev = std::nullopt);

// An instant in RFC 3339 at UTC, "YYYY-MM-DDTHH:MM:SS+00:00", with a
// fraction of 3, 6 or 9 digits (the fewest that hold it) when it has one.
std::string rfc3339_utc_text(std::chrono::system_clock::time_point at);

// "%Y-%m-%d %H:%M:%S" of a reading, fractions dropped.
std::string stored_text(LocalDateTime t);
std::string stored_text(UtcDateTime t);

// The same clock reading taken as UTC or as local.
inline UtcDateTime as_utc(LocalDateTime t) { return UtcDateTime(t.time_since_epoch()); }
inline LocalDateTime as_local(UtcDateTime t) { return LocalDateTime(t.time_since_epoch()); }

}  // namespace orv::user_time
