// Next runs of cron schedules: a table of expressions, zones and bases with
// the instants they must give, then runs across daylight-saving changes.
#include "cron/next.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace orv::cron {
namespace {

using namespace std::chrono;
using user_time::UserZone;
using user_time::UtcDateTime;

// "2026-03-01T09:00:00Z", with an optional fraction of up to nine digits.
UtcDateTime at(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char fraction[16] = {};
  const int read = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%9[0-9]", &y, &mo, &d, &h, &mi, &s, fraction);
  EXPECT_GE(read, 6) << text;
  std::string digits(fraction);
  digits.resize(9, '0');
  return UtcDateTime(sys_days{year{y} / mo / d}) + hours(h) + minutes(mi) + seconds(s) +
         nanoseconds(std::stoll(digits));
}

std::string text(UtcDateTime t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> clock{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (clock.subseconds().count() != 0) out += fmt::format(".{:09}", clock.subseconds().count());
  return out + "Z";
}

std::optional<UserZone> zone_named(const char* name) {
  if (name == nullptr) return std::nullopt;
  auto z = UserZone::named(name);
  EXPECT_TRUE(z) << name;
  return z;
}

std::string next_text(const char* expression, const char* zone, const std::string& base) {
  auto s = parse(expression);
  if (!s) return "parse error: " + s.error().message();
  auto next = next_after(*s, at(base), zone_named(zone));
  return next ? text(*next) : "none";
}

// The first `n` runs after `base`, each found from the one before.
std::vector<std::string> runs(const char* expression, const char* zone, const std::string& base, int n) {
  std::vector<std::string> out;
  auto s = parse(expression);
  if (!s) return {"parse error: " + s.error().message()};
  UtcDateTime t = at(base);
  for (int i = 0; i < n; ++i) {
    auto next = next_after(*s, t, zone_named(zone));
    if (!next) break;
    EXPECT_GT(*next, t);
    out.push_back(text(*next));
    t = *next;
  }
  return out;
}

struct Case {
  const char* expression;
  const char* zone;  // null: UTC
  const char* base;
  const char* next;  // "none": no future match
};

// 2026-03-01 is a Sunday.
TEST(CronNext, TableOfExpressionsZonesAndBases) {
  const Case cases[] = {
      // Strictly after the base, from the whole second after it.
      {"0 0 9 * * ? *", nullptr, "2026-03-01T08:59:59.999Z", "2026-03-01T09:00:00Z"},
      {"0 0 9 * * ? *", nullptr, "2026-03-01T09:00:00Z", "2026-03-02T09:00:00Z"},
      {"* * * * * ? *", nullptr, "2026-03-01T09:00:00.500Z", "2026-03-01T09:00:01Z"},
      {"* * * * * ? *", nullptr, "2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z"},
      // Shorthands.
      {"@hourly", nullptr, "2026-03-01T10:20:30Z", "2026-03-01T11:00:00Z"},
      {"@daily", nullptr, "2026-03-01T10:20:30Z", "2026-03-02T00:00:00Z"},
      {"@weekly", nullptr, "2026-03-01T10:20:30Z", "2026-03-08T00:00:00Z"},
      {"@weekly", nullptr, "2026-02-28T23:59:59Z", "2026-03-01T00:00:00Z"},
      // Day-of-week numbering: 1 is Monday, 0 and 7 Sunday.
      {"0 0 9 ? * 1 *", nullptr, "2026-03-01T00:00:00Z", "2026-03-02T09:00:00Z"},
      {"0 0 9 ? * 0 *", nullptr, "2026-03-01T00:00:00Z", "2026-03-01T09:00:00Z"},
      {"0 0 9 ? * 7 *", nullptr, "2026-03-01T10:00:00Z", "2026-03-08T09:00:00Z"},
      {"0 0 9 ? * 6 *", nullptr, "2026-03-01T10:00:00Z", "2026-03-07T09:00:00Z"},
      {"0 0 9 ? * SAT-SUN *", nullptr, "2026-03-07T10:00:00Z", "2026-03-08T09:00:00Z"},
      {"0 0 9 ? * SUN-SUN *", nullptr, "2026-03-02T10:00:00Z", "2026-03-03T09:00:00Z"},
      {"0 0 9 ? * mon-fri *", nullptr, "2026-03-06T09:00:00Z", "2026-03-09T09:00:00Z"},
      // Both day fields restricted: either one.
      {"0 0 9 13 * FRI *", nullptr, "2026-03-01T00:00:00Z", "2026-03-06T09:00:00Z"},
      {"0 0 9 13 * ? *", nullptr, "2026-03-01T00:00:00Z", "2026-03-13T09:00:00Z"},
      // Lists, ranges and steps.
      {"0 5,35 9-17/4 * * ? *", nullptr, "2026-03-01T09:35:00Z", "2026-03-01T13:05:00Z"},
      {"0 5,35 9-17/4 * * ? *", nullptr, "2026-03-01T17:35:00Z", "2026-03-02T09:05:00Z"},
      {"15/20 * * * * ? *", nullptr, "2026-03-01T09:00:35Z", "2026-03-01T09:00:55Z"},
      {"15/20 * * * * ? *", nullptr, "2026-03-01T09:00:55Z", "2026-03-01T09:01:15Z"},
      {"0 0 0 1 JAN,JUL ? *", nullptr, "2026-03-01T00:00:00Z", "2026-07-01T00:00:00Z"},
      {"0 0 0 31 * ? *", nullptr, "2026-03-31T00:00:00Z", "2026-05-31T00:00:00Z"},
      {"0 0 0 29 2 ? *", nullptr, "2026-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      // December, and out of December into the next year.
      {"0 0 9 25 12 ? *", nullptr, "2026-03-01T00:00:00Z", "2026-12-25T09:00:00Z"},
      {"0 0 0 1 * ? *", nullptr, "2026-11-15T00:00:00Z", "2026-12-01T00:00:00Z"},
      {"0 0 9 25 DEC ? *", nullptr, "2026-12-25T09:00:00Z", "2027-12-25T09:00:00Z"},
      {"0 0 9 * * ? *", nullptr, "2026-12-31T09:00:00Z", "2027-01-01T09:00:00Z"},
      {"0 0 9 24 12 ? *", "America/New_York", "2026-03-01T00:00:00Z", "2026-12-24T14:00:00Z"},
      {"0 0 0 1 1 ? *", "Asia/Tokyo", "2026-12-31T14:59:59Z", "2026-12-31T15:00:00Z"},
      // Years, and schedules with no future match.
      {"0 0 0 1 1 ? 2027", nullptr, "2026-03-01T00:00:00Z", "2027-01-01T00:00:00Z"},
      {"0 0 9 1 1 ? 2020", nullptr, "2026-03-01T00:00:00Z", "none"},
      {"0 0 9 1 1 ? 2020-2026", nullptr, "2026-01-01T09:00:00Z", "none"},
      {"0 0 0 30 2 ? *", nullptr, "2026-03-01T00:00:00Z", "none"},
      {"0 0 0 31 4,6,9,11 ? *", "Europe/London", "2026-03-01T00:00:00Z", "none"},
      {"* * * * * ? *", nullptr, "2099-12-31T23:59:59Z", "none"},
      {"0 0 0 1 1 ? *", nullptr, "1960-05-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      // The zone's clock: 09:00 in Berlin is 08:00 UTC in winter, 07:00 in summer.
      {"0 0 9 * * ? *", "Europe/Berlin", "2026-03-01T08:00:00Z", "2026-03-02T08:00:00Z"},
      {"0 0 9 * * ? *", "Europe/Berlin", "2026-07-01T06:00:00Z", "2026-07-01T07:00:00Z"},
      {"0 0 9 ? * MON *", "Asia/Kolkata", "2026-03-01T12:00:00Z", "2026-03-02T03:30:00Z"},
      // The local date decides the day: late Sunday in New York is Monday in UTC.
      {"0 0 22 ? * SUN *", "America/New_York", "2026-03-01T00:00:00Z", "2026-03-02T03:00:00Z"},
      {"0 0 9 * * ? *", "UTC", "2026-03-01T09:00:00Z", "2026-03-02T09:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_text(c.expression, c.zone, c.base), c.next)
        << c.expression << " in " << (c.zone ? c.zone : "UTC") << " after " << c.base;
  }
}

// Clocks go forward: London 2026-03-29 01:00 GMT → 02:00 BST, New York
// 2026-03-08 02:00 EST → 03:00 EDT, Lord Howe Island 2026-10-04 02:00 →
// 02:30 (a half-hour gap).
TEST(CronNext, TimesTheClockSkipsRunWhenItJumps) {
  EXPECT_EQ(runs("0 30 2 * * ? *", "America/New_York", "2026-03-07T12:00:00Z", 3),
            (std::vector<std::string>{"2026-03-08T07:00:00Z", "2026-03-09T06:30:00Z", "2026-03-10T06:30:00Z"}));
  // Several matches inside the gap run once, then the schedule goes on.
  EXPECT_EQ(runs("0 */15 * * * ? *", "Europe/London", "2026-03-29T00:40:00Z", 4),
            (std::vector<std::string>{"2026-03-29T00:45:00Z", "2026-03-29T01:00:00Z", "2026-03-29T01:15:00Z",
                                      "2026-03-29T01:30:00Z"}));
  EXPECT_EQ(runs("0 15 2 * * ? *", "Australia/Lord_Howe", "2026-10-03T00:00:00Z", 2),
            (std::vector<std::string>{"2026-10-03T15:30:00Z", "2026-10-04T15:15:00Z"}));
  // Also beyond the years the zone files list (London, 2040-03-25 at 01:00 UTC).
  EXPECT_EQ(runs("0 30 1 * * ? *", "Europe/London", "2040-03-24T12:00:00Z", 2),
            (std::vector<std::string>{"2040-03-25T01:00:00Z", "2040-03-26T00:30:00Z"}));
}

// Clocks go back: New York 2026-11-01 02:00 EDT → 01:00 EST, so 01:00 to
// 01:59 local happen twice (05:00–05:59 and 06:00–06:59 UTC).
TEST(CronNext, RepeatedTimesRunOnceUnlessEveryHourMatches) {
  // A fixed time of day runs at its first occurrence only.
  EXPECT_EQ(runs("0 30 1 * * ? *", "America/New_York", "2026-11-01T04:00:00Z", 2),
            (std::vector<std::string>{"2026-11-01T05:30:00Z", "2026-11-02T06:30:00Z"}));
  // Found from within the second pass it does not run again that day.
  EXPECT_EQ(next_text("0 30 1 * * ? *", "America/New_York", "2026-11-01T06:10:00Z"), "2026-11-02T06:30:00Z");
  EXPECT_EQ(next_text("0 0/10 1 * * ? *", "America/New_York", "2026-11-01T06:10:00Z"), "2026-11-02T06:00:00Z");
  // Hourly and sub-hourly schedules keep their pace through both passes.
  EXPECT_EQ(runs("@hourly", "America/New_York", "2026-11-01T04:30:00Z", 3),
            (std::vector<std::string>{"2026-11-01T05:00:00Z", "2026-11-01T06:00:00Z", "2026-11-01T07:00:00Z"}));
  EXPECT_EQ(runs("0 */20 * * * ? *", "America/New_York", "2026-11-01T05:30:00Z", 6),
            (std::vector<std::string>{"2026-11-01T05:40:00Z", "2026-11-01T06:00:00Z", "2026-11-01T06:20:00Z",
                                      "2026-11-01T06:40:00Z", "2026-11-01T07:00:00Z", "2026-11-01T07:20:00Z"}));
  // From the first pass, the second pass comes before the first fresh hour.
  EXPECT_EQ(next_text("0 10 * * * ? *", "America/New_York", "2026-11-01T05:50:00Z"), "2026-11-01T06:10:00Z");
  EXPECT_EQ(next_text("0 50 * * * ? *", "Europe/London", "2026-10-25T00:55:00Z"), "2026-10-25T01:50:00Z");
}

TEST(CronNext, HostZoneFollowsTheSystemClock) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  auto s = parse("0 30 2 * * ? *");
  ASSERT_TRUE(s);
  const auto next = next_after(*s, at("2026-03-07T12:00:00Z"), UserZone::system_local());
  const auto after = next_after(*s, at("2026-03-10T12:00:00Z"), UserZone::system_local());
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(next && after);
  EXPECT_EQ(text(*next), "2026-03-08T07:00:00Z");
  EXPECT_EQ(text(*after), "2026-03-11T06:30:00Z");
}

}  // namespace
}  // namespace orv::cron
