// The rule string at the end of a compiled zone file ("CET-1CEST,M3.5.0,
// M10.5.0/3"): the zone's offsets for every instant after the file's last
// listed transition. The zone files here list transitions only up to 2037,
// so offsets beyond that come from this rule. Plain values; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::user_time {

struct PosixTz {
  // When, within a year, a change of offset happens.
  struct Rule {
    enum class Kind { kJulian1, kJulian0, kMonthWeekDay };
    Kind kind = Kind::kMonthWeekDay;
    int day = 0;      // Jn: 1-365 without Feb 29; n: 0-365 with it
    int month = 0;    // Mm.w.d
    int week = 0;     // 1-5, 5 meaning the last
    int weekday = 0;  // 0 = Sunday
    std::chrono::seconds time{7200};  // local wall time of the change
  };
  struct Dst {
    std::string abbrev;
    std::chrono::seconds offset{0};  // east of UTC
    Rule start, end;
  };

  std::string std_abbrev;
  std::chrono::seconds std_offset{0};  // east of UTC (the text counts west)
  std::optional<Dst> dst;
};

// Nothing when the text is not a rule string.
std::optional<PosixTz> parse_posix_tz(std::string_view text);

// The rule string of a compiled zone file (its last line), or nothing when
// the file has none.
std::optional<std::string> zone_file_footer(std::string_view file_bytes);

struct PosixReading {
  std::chrono::seconds offset;
  std::string abbrev;
};

// The offset and abbreviation in force at the instant.
PosixReading posix_reading_at(const PosixTz& tz, std::chrono::sys_seconds utc);

}  // namespace orv::user_time
