// Typed and stored time texts, shown and read on the person's clock.
#include "user_time/user_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "user_time/time_text.h"

namespace orv::user_time {
namespace {

using namespace std::chrono;

// Checks the conversions between typed or stored texts and UTC instants, mostly through tables
// whose expected values are built from UTC calendar fields. Named zones with known daylight-saving
// changes make those results independent of the person's own zone. The tests of the current time
// cannot know exact values, so they check the shape of a text or compare two readings taken
// moments apart. Tests that need a named zone rely on the zone data available where they run.
UtcDateTime utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, long long ns = 0) {
  return UtcDateTime(sys_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi) + seconds(s) +
                     nanoseconds(ns));
}

// True when `text` has the shape of `shape`: "9" any digit, "+" a sign,
// anything else itself.
bool has_shape(std::string_view text, std::string_view shape) {
  // Equal lengths let the loop index both texts with one counter.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "9999-99" accepts "2025-05" but not "2025-5". Only the shape is tested, so "2025-77" would
    // pass too.
    const bool ok = shape[i] == '9' ? (c >= '0' && c <= '9') : shape[i] == '+' ? (c == '+' || c == '-') : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Empty for an unknown name. Tests that dereference the result directly need the name to exist.
std::optional<UserZone> zone(const char* name) { return UserZone::named(name); }

// An empty `want` means that the text must be refused.
struct TypedCase {
  const char* text;
  const char* zone;  // null: UTC
  std::optional<UtcDateTime> want;
};

TEST(ParseUserDatetime, TypedDatesAndTimes) {
  // Berlin's 02:30 on 30 March does not exist, so it is read as 03:30 at +02:00, which is 01:30
  // UTC. New York's 01:30 on 2 November occurs twice, and the earlier one, at -04:00, is 05:30
  // UTC. With no zone the same text stays 01:30. A bare date shows the 09:00 default: 07:00 UTC
  // from Berlin, 13:00 UTC from New York.
  const TypedCase cases[] = {
      // A skipped clock time moves an hour on; a doubled one is the earlier.
      {"2025-03-30 02:30", "Europe/Berlin", utc(2025, 3, 30, 1, 30)},
      {"2025-10-26 02:30", "Europe/Berlin", utc(2025, 10, 26, 0, 30)},
      {"2025-03-09 02:30", "America/New_York", utc(2025, 3, 9, 7, 30)},
      {"2025-11-02 01:30", "America/New_York", utc(2025, 11, 2, 5, 30)},
      {"2025-11-02 01:30", nullptr, utc(2025, 11, 2, 1, 30)},
      // A date alone is 09:00 local.
      {"2025-05-01", "Europe/Berlin", utc(2025, 5, 1, 7)},
      {"2025-05-01", nullptr, utc(2025, 5, 1, 9)},
      {"2025-05-01", "America/New_York", utc(2025, 5, 1, 13)},
      // An offset decides whatever the zone.
      {"2025-05-01T10:00:00+02:00", "America/New_York", utc(2025, 5, 1, 8)},
      {"2025-05-01 10:00:00Z", "Europe/Berlin", utc(2025, 5, 1, 10)},
      // The local forms, with and without seconds, "T" or a space.
      {"2025-05-01 10:00", "Europe/Berlin", utc(2025, 5, 1, 8)},
      {"2025-05-01T10:00", "Europe/Berlin", utc(2025, 5, 1, 8)},
      {"2025-05-01 10:00:30", nullptr, utc(2025, 5, 1, 10, 0, 30)},
      {"2025-05-01T10:00:30", nullptr, utc(2025, 5, 1, 10, 0, 30)},
      {"  2025-5-1 9:05 \n", nullptr, utc(2025, 5, 1, 9, 5)},
      // Nothing else.
      {"10:00", nullptr, std::nullopt},
      {"tomorrow", "Europe/Berlin", std::nullopt},
      {"next-week", nullptr, std::nullopt},
      {"2025-02-30 10:00", nullptr, std::nullopt},
      {"2025-05-01 10:00:00.5", nullptr, std::nullopt},
      {"2025-05-01 10", nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // A null name becomes an empty zone, the form in which parse_user_datetime() is told to use
    // UTC; zone() is not called with null.
    const std::optional<UserZone> z = c.zone ? zone(c.zone) : std::nullopt;
    EXPECT_EQ(parse_user_datetime(c.text, z), c.want) << '"' << c.text << "\" in " << (c.zone ? c.zone : "UTC");
  }
}

TEST(ParseDbDatetime, StoredForms) {
  // Stricter than typed input in one way and looser in another: a date alone or a time without
  // seconds is refused, while a fraction is kept. With an offset, 12:00:00.5 at +02:00 is stored
  // as 10:00:00.5 UTC.
  const std::pair<const char*, std::optional<UtcDateTime>> cases[] = {
      {"2025-05-01 10:00:00", utc(2025, 5, 1, 10)},
      {" 2025-05-01T10:00:00 ", utc(2025, 5, 1, 10)},
      {"2025-05-01 10:00:00.250", utc(2025, 5, 1, 10, 0, 0, 250'000'000)},
      {"2025-05-01T10:00:00.000001", utc(2025, 5, 1, 10, 0, 0, 1000)},
      {"2025-05-01T10:00:00Z", utc(2025, 5, 1, 10)},
      {"2025-05-01T12:00:00.5+02:00", utc(2025, 5, 1, 10, 0, 0, 500'000'000)},
      {"2025-05-01", std::nullopt},
      {"2025-05-01 10:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_db_datetime(text), want) << text;
}

TEST(UtcTextToLocal, ShowsStoredTextsOnTheClock) {
  const UserZone berlin = *zone("Europe/Berlin");
  EXPECT_EQ(utc_text_to_local("2025-05-01 10:00:00", berlin), "2025-05-01 12:00:00");
  // A converted text loses its surrounding whitespace, and the one-hour winter offset carries it
  // into the next day.
  EXPECT_EQ(utc_text_to_local(" 2025-01-01 23:30:00\t", berlin), "2025-01-02 00:30:00");
  EXPECT_EQ(utc_text_to_local("2025-10-26 00:30:00", berlin), "2025-10-26 02:30:00");
  // Together with the row above: 00:30 UTC at +02:00 and 01:30 UTC at +01:00 both show 02:30, so a
  // shown text cannot always be turned back into its stored one.
  EXPECT_EQ(utc_text_to_local("2025-10-26 01:30:00", berlin), "2025-10-26 02:30:00");
  // Any other form comes back exactly as given.
  EXPECT_EQ(utc_text_to_local("2025-05-01T10:00:00", berlin), "2025-05-01T10:00:00");
  // The stored form has no fraction, so this text is left alone although parse_db_datetime() would
  // read it.
  EXPECT_EQ(utc_text_to_local("2025-05-01 10:00:00.5", berlin), "2025-05-01 10:00:00.5");
  // The spaces and the newline must survive, which shows that the original is returned, not its
  // trimmed copy.
  EXPECT_EQ(utc_text_to_local("  never \n", berlin), "  never \n");
  EXPECT_EQ(utc_text_to_local("", berlin), "");
}

TEST(DateDaysAgo, CountsBackFromTheLocalDate) {
  // 2025-05-01 15:30 UTC is already 00:30 on 2025-05-02 in Tokyo.
  const LocalDateTime tokyo_now = zone("Asia/Tokyo")->to_local(utc(2025, 5, 1, 15, 30));
  // Counting from the UTC date would give 2025-05-01 here.
  EXPECT_EQ(date_days_ago(tokyo_now, 0), "2025-05-02");
  EXPECT_EQ(date_days_ago(tokyo_now, 1), "2025-05-01");
  // One day back is 1 May and 31 days back is 1 April, so 32 cross two month ends.
  EXPECT_EQ(date_days_ago(tokyo_now, 32), "2025-03-31");
  EXPECT_EQ(date_days_ago(tokyo_now, -1), "2025-05-03");
  // 29 February 2024 lies before the span, so 365 days make exactly one year.
  EXPECT_EQ(date_days_ago(tokyo_now, 365), "2024-05-02");
  // This subtraction still fits in 64 bits and is brought back by the clamp; the next one
  // overflows and takes the other branch. Both limits need their own check.
  EXPECT_EQ(date_days_ago(tokyo_now, std::numeric_limits<std::int64_t>::max()), "0001-01-01");
  EXPECT_EQ(date_days_ago(tokyo_now, std::numeric_limits<std::int64_t>::min()), "9999-12-31");
}

TEST(ParseTimezone, NamesOfSchedules) {
  ::testing::internal::CaptureStderr();
  // No name and a known name must both be silent, which the empty captured text confirms.
  EXPECT_EQ(parse_timezone(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(parse_timezone("Europe/Berlin", 3), zone("Europe/Berlin"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  // Zone names are matched with their case, so the lower-case spelling is an unknown name.
  EXPECT_EQ(parse_timezone("europe/berlin", std::nullopt), std::nullopt);
  EXPECT_EQ(parse_timezone("Mars/Olympus", 7), std::nullopt);
  // Comparing the whole captured text also checks that each call writes one line, in call order,
  // and that a missing task id becomes "a schedule".
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[scheduler] a schedule names timezone \"europe/berlin\", which is not an IANA zone "
            "\xE2\x80\x94 resolving in UTC\n"
            "[scheduler] task 7 names timezone \"Mars/Olympus\", which is not an IANA zone "
            "\xE2\x80\x94 resolving in UTC\n");

  // Compares two separate lookups, so it expects the person's zone to stay the same between them.
  EXPECT_EQ(parse_timezone("@user", std::nullopt), user_tz());
}

TEST(UserClock, TextsOfNow) {
  const std::string today = today_text();
  EXPECT_TRUE(has_shape(today, "9999-99-99")) << today;
  EXPECT_TRUE(has_shape(month_text(), "9999-99"));
  // `%z` must print a sign and four digits, which shows that format_now() passes the offset on.
  EXPECT_TRUE(has_shape(format_now("%Y-%m-%d %H:%M %z"), "9999-99-99 99:99 +9999"));
  EXPECT_LT(current_hour(), 24u);
  // The person's clock differs from UTC by the zone's offset now.
  const UserZone z = user_tz();
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  // Relabelled as UTC so that it can be subtracted from `now`; the difference is then the zone's
  // offset plus the time between the two clock reads.
  const auto shown = as_utc(now_in_user_tz());
  // The five seconds allow for the delay between the separate clock reads. Without the subtracted
  // offset, a zone such as Berlin would be off by an hour or more.
  EXPECT_LT(abs(shown - now - z.offset_at(now)), seconds(5));
  // The way back gives the same instant only if the local reading occurs once, so the chosen date
  // must not fall on a clock change in the person's zone.
  EXPECT_EQ(local_to_utc(utc_to_local(utc(2025, 5, 1, 10))), utc(2025, 5, 1, 10));
}

}  // namespace
}  // namespace orv::user_time
