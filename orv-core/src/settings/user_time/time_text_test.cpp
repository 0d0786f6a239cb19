// Reading time texts by pattern and as RFC 3339, and writing them.
#include "user_time/time_text.h"

#include <gtest/gtest.h>

namespace orv::user_time {
namespace {

using namespace std::chrono;

// Checks the text reading and writing functions against tables of literal inputs. The two builders
// below turn calendar fields into expected values, and each table pairs a text with the value it
// must give, or with nothing when it must be refused. One loop per table does the checking, so a
// new case is a new row. The writing test works from one fixed reading instead, so no result
// depends on the clock or zone of the machine.
LocalDateTime local(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, long long ns = 0) {
  return LocalDateTime(local_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi) + seconds(s) +
                       nanoseconds(ns));
}
// Relabels the count built by local() and applies no zone: 10:00 in the arguments is 10:00 UTC in
// the result.
UtcDateTime utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, long long ns = 0) {
  return as_utc(local(y, m, d, h, mi, s, ns));
}

// One row: `want` is empty when the pattern must refuse the text.
struct PatternCase {
  const char* text;
  const char* pattern;
  std::optional<LocalDateTime> want;
};

TEST(TimeText, ReadsWholeTextsByPattern) {
  // The accepted rows cover fields of one digit, absent fields (a missing day reads as the 1st)
  // and fractions scaled by their position, so ".250" is 250'000'000 ns. `%.f` needs its dot and a
  // digit, so a text without a fraction fails a pattern that has one.
  const PatternCase cases[] = {
      {"2025-05-01 10:00:00", "%Y-%m-%d %H:%M:%S", local(2025, 5, 1, 10)},
      {"2025-5-1 9:05", "%Y-%m-%d %H:%M", local(2025, 5, 1, 9, 5)},
      {"2025-05-01T23:59:59", "%Y-%m-%dT%H:%M:%S", local(2025, 5, 1, 23, 59, 59)},
      {"2025-05-01", "%Y-%m-%d", local(2025, 5, 1)},
      {"2025-05", "%Y-%m", local(2025, 5, 1)},
      {"2024-02-29", "%Y-%m-%d", local(2024, 2, 29)},
      {"2025-05-01 10:00:00.250", "%Y-%m-%d %H:%M:%S%.f", local(2025, 5, 1, 10, 0, 0, 250'000'000)},
      {"2025-05-01 10:00:00.123456789", "%Y-%m-%d %H:%M:%S%.f", local(2025, 5, 1, 10, 0, 0, 123456789)},
      // The whole text, and nothing but valid dates and times.
      {"2025-05-01 10:00:00x", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2025-05-01 10:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2025-05-011", "%Y-%m-%d", std::nullopt},
      {"20250-05-01", "%Y-%m-%d", std::nullopt},
      {"2025-02-29", "%Y-%m-%d", std::nullopt},
      {"2025-13-01", "%Y-%m-%d", std::nullopt},
      {"2025-05-01 24:00", "%Y-%m-%d %H:%M", std::nullopt},
      {"2025-05-01 10:60", "%Y-%m-%d %H:%M", std::nullopt},
      {"2025-05-01 10:00:60", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2025-05-01  10:00", "%Y-%m-%d %H:%M", std::nullopt},
      {"2025-05-01 10:00:00.", "%Y-%m-%d %H:%M:%S%.f", std::nullopt},
      {"2025-05-01 10:00:00.1234567890", "%Y-%m-%d %H:%M:%S%.f", std::nullopt},
      {"2025-05-01 10:00:00", "%Y-%m-%d %H:%M:%S%.f", std::nullopt},
      {"", "%Y-%m-%d", std::nullopt},
      // Outside what a nanosecond clock can hold.
      {"1677-01-01", "%Y-%m-%d", std::nullopt},
      {"2262-12-31", "%Y-%m-%d", std::nullopt},
      {"1678-01-01", "%Y-%m-%d", local(1678, 1, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_pattern(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
  }
}

TEST(TimeText, ReadsRfc3339WithItsOffset) {
  // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00, 10:00 at -05:30 is 15:30, and
  // 00:30 at +01:00 falls on the previous day. Digits after the ninth are cut, not rounded. Unlike
  // read_pattern, months and days need two digits here.
  const std::pair<const char*, std::optional<UtcDateTime>> cases[] = {
      {"2025-05-01T10:00:00+02:00", utc(2025, 5, 1, 8)},
      {"2025-05-01t10:00:00z", utc(2025, 5, 1, 10)},
      {"2025-05-01 10:00:00Z", utc(2025, 5, 1, 10)},
      {"2025-05-01T10:00:00-05:30", utc(2025, 5, 1, 15, 30)},
      {"2025-05-01T00:30:00+01:00", utc(2025, 4, 30, 23, 30)},
      {"2025-05-01T10:00:00.5Z", utc(2025, 5, 1, 10, 0, 0, 500'000'000)},
      {"2025-05-01T10:00:00.1234567891234Z", utc(2025, 5, 1, 10, 0, 0, 123456789)},
      {"2025-05-01T10:00:00", std::nullopt},
      {"2025-5-01T10:00:00Z", std::nullopt},
      {"2025-05-01T10:00:00+0200", std::nullopt},
      {"2025-05-01T10:00:00+02", std::nullopt},
      {"2025-05-01T10:00:00.Z", std::nullopt},
      {"2025-05-01T24:00:00Z", std::nullopt},
      {"2025-05-01X10:00:00Z", std::nullopt},
      {"2025-05-01T10:00:00Z ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_rfc3339(text), want) << text;
}

TEST(TimeText, Writes) {
  // The 789 ms would round up to :57; the expected :56 shows that fractions are dropped.
  const LocalDateTime t = local(2025, 5, 1, 12, 34, 56, 789'000'000);
  EXPECT_EQ(stored_text(t), "2025-05-01 12:34:56");
  EXPECT_EQ(stored_text(utc(2025, 1, 2, 3, 4, 5)), "2025-01-02 03:04:05");
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M"), "2025-05-01 12:34");
  EXPECT_EQ(format_local(t, "%S"), "56");  // no fraction
  EXPECT_EQ(format_local(t, "%A, %d %B"), "Thursday, 01 May");
  // The offset and abbreviation are only printed. The reading stays 12:34 and is not shifted by
  // two hours.
  EXPECT_EQ(format_local(t, "%H:%M %z %Z", hours(2), "CEST"), "12:34 +0200 CEST");
}

}  // namespace
}  // namespace orv::user_time
