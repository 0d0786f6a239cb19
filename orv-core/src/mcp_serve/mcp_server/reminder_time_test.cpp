/*
 * Checks the time-text routines table by table, each row pairing an input with the exact text
 * wanted, or with nothing where the input must be refused. The current time or the zone is passed
 * in, so the results depend neither on the real clock nor on the person's settings. The tables
 * cover the edges of each form: a time equal to now, twelve o'clock, month ends, field widths and
 * offsets. Some rows fix what is deliberately let through, such as a date that no calendar has.
 */
#include "mcp_server/reminder_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "user_time/time_text.h"

namespace orv::mcp_server {
namespace {

using Opt = std::optional<std::string>;

// The text must be a valid date and time, since the reading is dereferenced even when the
// expectation fails.
user_time::LocalDateTime at(const char* text) {
  auto t = user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(t.has_value()) << text;
  return *t;
}

TEST(ReminderTime, BareClockTimes) {
  struct Case {
    const char* text;
    bool ambiguous;
    const char* now;
    // std::nullopt stands for a text that must be refused.
    Opt want;
  };
  // The first rows walk "3:30" through a day: at 02:00 the morning is next, at 10:00 the
  // afternoon, at 16:00 the next morning. "11:30" is refused without the flag and resolved with
  // it, while hour 0 is refused and so is 13 even with the flag.
  const Case cases[] = {
      {"3:30", false, "2025-03-07 10:00:00", "2025-03-07 15:30"},
      {"3:30", false, "2025-03-07 02:00:00", "2025-03-07 03:30"},
      {"3:30", false, "2025-03-07 16:00:00", "2025-03-08 03:30"},
      {"3:30", false, "2025-03-07 15:30:00", "2025-03-08 03:30"},  // equal to now has passed
      {" 9:05 ", false, "2025-03-07 08:00:00", "2025-03-07 09:05"},
      {"11:30", false, "2025-03-07 10:00:00", std::nullopt},
      {"11:30", true, "2025-03-07 10:00:00", "2025-03-07 11:30"},
      {"11:30", true, "2025-03-07 12:00:00", "2025-03-07 23:30"},
      {"07:30", true, "2025-03-07 06:00:00", "2025-03-07 07:30"},
      {"12:15", true, "2025-03-07 09:00:00", "2025-03-07 12:15"},
      {"12:15", true, "2025-03-07 13:00:00", "2025-03-08 00:15"},
      {"9:00", false, "2025-02-28 23:00:00", "2025-03-01 09:00"},
      {"3:5", false, "2025-03-07 10:00:00", std::nullopt},
      {"3:050", false, "2025-03-07 10:00:00", std::nullopt},
      {"3:60", false, "2025-03-07 10:00:00", std::nullopt},
      {"0:45", false, "2025-03-07 10:00:00", std::nullopt},
      {"13:00", true, "2025-03-07 10:00:00", std::nullopt},
      {"3:30:00", false, "2025-03-07 10:00:00", std::nullopt},
      {"3:3a", false, "2025-03-07 10:00:00", std::nullopt},
      {"at 3:30", false, "2025-03-07 10:00:00", std::nullopt},
      {":30", true, "2025-03-07 10:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_bare_clock_time(c.text, c.ambiguous, at(c.now)), c.want)
        << c.text << " at " << c.now;
  }
  // Fractions of a second of now are ignored: 15:30:00.5 still counts 15:30 as passed.
  auto now = at("2025-03-07 15:30:00") + std::chrono::milliseconds(500);
  EXPECT_EQ(resolve_bare_clock_time("3:30", false, now), Opt("2025-03-08 03:30"));
  // One millisecond before 15:30 the time is still ahead. Rounding up instead of down would
  // wrongly move it to the next morning.
  now = at("2025-03-07 15:29:59") + std::chrono::milliseconds(999);
  EXPECT_EQ(resolve_bare_clock_time("3:30", false, now), Opt("2025-03-07 15:30"));
}

TEST(ReminderTime, ClockAndWhenTexts) {
  struct Case {
    const char* text;
    Opt want;
  };
  // The hour may have one digit but the minutes and seconds may not. " 7:05" is refused because
  // this routine does not trim, unlike the one tested next.
  const Case clock[] = {
      {"7:05", "07:05"},       {"23:59:59", "23:59:59"}, {"0:00", "00:00"},
      {"24:00", std::nullopt}, {"7:5", std::nullopt},    {"7:60", std::nullopt},
      {"7:05:6", std::nullopt}, {"123:00", std::nullopt}, {"7", std::nullopt},
      {"1:2:3:4", std::nullopt}, {" 7:05", std::nullopt},
  };
  for (const auto& c : clock) EXPECT_EQ(normalize_clock_time(c.text), c.want) << c.text;

  // A bare time loses its seconds while a dated one keeps or gains them. "at 7:05" is refused
  // although the results themselves begin with "at", and a small "t" does not separate date and
  // time.
  const Case when[] = {
      {"In 2 Hours", "in 2 hours"},
      {"  in 5 MINUTES ", "in 5 minutes"},
      {"in", std::nullopt},
      {"in ", std::nullopt},
      {"7:05", "at 07:05"},
      {"07:05:59", "at 07:05"},
      {"24:00", std::nullopt},
      {"7:5", std::nullopt},
      {"2025-03-07 15:30", "at 2025-03-07 15:30:00"},
      {"2025-03-07T7:05:09", "at 2025-03-07 07:05:09"},
      {"2025-03-07  7:05", "at 2025-03-07 07:05:00"},
      {"2025-3-7 7:05", std::nullopt},
      {"2025-03-07t07:05", std::nullopt},
      {"tomorrow 9:00", std::nullopt},
      {"at 7:05", std::nullopt},
      {"2025-99-99 10:00", "at 2025-99-99 10:00:00"},
      {"2025-03-07 25:00", std::nullopt},
      {"2025-03-07", std::nullopt},
      // Every capital T is a space, not only the first.
      {"2025-03-07TT07:05", "at 2025-03-07 07:05:00"},
      {"2025-03-07T 07:05", "at 2025-03-07 07:05:00"},
  };
  for (const auto& c : when) EXPECT_EQ(normalize_when(c.text), c.want) << c.text;
}

TEST(ReminderTime, DisplayOnThePersonsClock) {
  // Named zones are passed explicitly, so the zone set on the machine plays no part.
  const auto utc = user_time::UserZone::named("UTC");
  const auto berlin = user_time::UserZone::named("Europe/Berlin");
  // Fatal, because the table below takes the addresses of both zones.
  ASSERT_TRUE(utc && berlin);
  struct Case {
    const char* text;
    // Points into `utc` or `berlin`, which live until the test ends.
    const user_time::UserZone* zone;
    Opt want;
  };
  // The offset is taken off first: 15:04 at +02:00 is 13:04 UTC, shown as 1:04 PM. Berlin is one
  // hour ahead in December, which moves 23:30 into the new year, and two hours ahead in July. A
  // stored time without seconds is refused.
  const Case cases[] = {
      {"2025-03-07 15:04:05", &*utc, "Friday, March 7, 2025 at 3:04 PM"},
      {"2025-03-07T15:04:05+02:00", &*utc, "Friday, March 7, 2025 at 1:04 PM"},
      {"2025-03-07 00:05:00", &*utc, "Friday, March 7, 2025 at 12:05 AM"},
      {"2025-03-07 12:00:00", &*utc, "Friday, March 7, 2025 at 12:00 PM"},
      {" 2025-12-31T23:30:00.25Z ", &*utc, "Wednesday, December 31, 2025 at 11:30 PM"},
      {"2025-12-31 23:30:00", &*berlin, "Thursday, January 1, 2026 at 12:30 AM"},
      {"2025-07-01 09:15:00", &*berlin, "Tuesday, July 1, 2025 at 11:15 AM"},
      {"2025-03-07 15:04", &*utc, std::nullopt},
      {"next Friday", &*utc, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_local_time(c.text, *c.zone), c.want) << c.text;
}

}  // namespace
}  // namespace orv::mcp_server
