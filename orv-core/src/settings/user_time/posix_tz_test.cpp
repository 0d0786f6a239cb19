// The rule strings of zone files: reading them and the offsets they give.
#include "user_time/posix_tz.h"

#include <gtest/gtest.h>

#include "util/file.h"

namespace orv::user_time {
namespace {

using namespace std::chrono;
using Kind = PosixTz::Rule::Kind;

sys_seconds at(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi) + seconds(s);
}

TEST(PosixTz, ReadsRuleStrings) {
  const auto berlin = parse_posix_tz("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->std_abbrev, "CET");
  EXPECT_EQ(berlin->std_offset, hours(1));
  ASSERT_TRUE(berlin->dst);
  EXPECT_EQ(berlin->dst->abbrev, "CEST");
  EXPECT_EQ(berlin->dst->offset, hours(2));
  EXPECT_EQ(berlin->dst->start.kind, Kind::kMonthWeekDay);
  EXPECT_EQ(berlin->dst->start.month, 3);
  EXPECT_EQ(berlin->dst->start.week, 5);
  EXPECT_EQ(berlin->dst->start.time, hours(2));
  EXPECT_EQ(berlin->dst->end.time, hours(3));

  const auto sao_paulo = parse_posix_tz("<-03>3");
  ASSERT_TRUE(sao_paulo);
  EXPECT_EQ(sao_paulo->std_abbrev, "-03");
  EXPECT_EQ(sao_paulo->std_offset, hours(-3));
  EXPECT_FALSE(sao_paulo->dst);

  // Negative change times, and an explicit daylight offset.
  const auto nuuk = parse_posix_tz("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  ASSERT_TRUE(nuuk && nuuk->dst);
  EXPECT_EQ(nuuk->dst->offset, hours(-1));
  EXPECT_EQ(nuuk->dst->start.time, hours(-1));
  EXPECT_EQ(nuuk->dst->end.time, hours(0));

  const auto julian = parse_posix_tz("XST-5:30XDT-6:30,J60/2:30,300/25");
  ASSERT_TRUE(julian && julian->dst);
  EXPECT_EQ(julian->std_offset, hours(5) + minutes(30));
  EXPECT_EQ(julian->dst->offset, hours(6) + minutes(30));
  EXPECT_EQ(julian->dst->start.kind, Kind::kJulian1);
  EXPECT_EQ(julian->dst->start.time, hours(2) + minutes(30));
  EXPECT_EQ(julian->dst->end.kind, Kind::kJulian0);
  EXPECT_EQ(julian->dst->end.day, 300);
  EXPECT_EQ(julian->dst->end.time, hours(25));

  for (const char* bad : {"", "XX", "CET", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
                          "CET-1CEST,M3.6.0,M10.5.0", "<>1", "CET-1CEST,M3.5.0,M10.5.0x"}) {
    EXPECT_FALSE(parse_posix_tz(bad)) << bad;
  }
}

TEST(PosixTz, OffsetsFollowTheRules) {
  const auto berlin = parse_posix_tz("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(berlin);
  // 2040: last Sundays are March 25 and October 28; both changes at 01:00 UTC.
  EXPECT_EQ(posix_reading_at(*berlin, at(2040, 3, 25, 0, 59, 59)).offset, hours(1));
  EXPECT_EQ(posix_reading_at(*berlin, at(2040, 3, 25, 1, 0)).offset, hours(2));
  EXPECT_EQ(posix_reading_at(*berlin, at(2040, 3, 25, 1, 0)).abbrev, "CEST");
  EXPECT_EQ(posix_reading_at(*berlin, at(2040, 10, 28, 0, 59, 59)).offset, hours(2));
  EXPECT_EQ(posix_reading_at(*berlin, at(2040, 10, 28, 1, 0)).offset, hours(1));
  EXPECT_EQ(posix_reading_at(*berlin, at(2040, 12, 31, 23, 0)).abbrev, "CET");

  // Southern hemisphere: daylight time spans the turn of the year.
  const auto sydney = parse_posix_tz("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_TRUE(sydney);
  EXPECT_EQ(posix_reading_at(*sydney, at(2040, 1, 1, 0, 0)).offset, hours(11));
  EXPECT_EQ(posix_reading_at(*sydney, at(2040, 7, 1, 0, 0)).offset, hours(10));

  // Jn never counts February 29, so J60 is March 1 and J300 October 27 in
  // every year; the zero-based n counts it, so 59 is February 29 in a leap
  // year and March 1 otherwise. Starts are at 00:00 UTC (standard time),
  // ends at 00:00 daylight time, 23:00 UTC the day before.
  const auto julian = parse_posix_tz("XST0XDT,J60/0,J300/0");
  const auto zero_based = parse_posix_tz("XST0XDT,59/0,299/0");
  ASSERT_TRUE(julian && zero_based);
  struct Reading {
    const std::optional<PosixTz>& tz;
    sys_seconds at;
    seconds offset;
  };
  const Reading readings[] = {
      {julian, at(2040, 2, 29, 23, 59, 59), hours(0)},  // 2040 is a leap year
      {julian, at(2040, 3, 1, 0, 0), hours(1)},
      {julian, at(2040, 10, 26, 22, 59, 59), hours(1)},
      {julian, at(2040, 10, 26, 23, 0), hours(0)},
      {julian, at(2041, 2, 28, 23, 59, 59), hours(0)},
      {julian, at(2041, 3, 1, 0, 0), hours(1)},
      {julian, at(2041, 10, 26, 22, 59, 59), hours(1)},
      {julian, at(2041, 10, 26, 23, 0), hours(0)},
      {julian, at(2100, 2, 28, 23, 59, 59), hours(0)},  // 2100 is not
      {julian, at(2100, 3, 1, 0, 0), hours(1)},
      {zero_based, at(2040, 2, 28, 23, 59, 59), hours(0)},
      {zero_based, at(2040, 2, 29, 0, 0), hours(1)},
      {zero_based, at(2040, 10, 25, 22, 59, 59), hours(1)},
      {zero_based, at(2040, 10, 25, 23, 0), hours(0)},
      {zero_based, at(2041, 2, 28, 23, 59, 59), hours(0)},
      {zero_based, at(2041, 3, 1, 0, 0), hours(1)},
  };
  for (const auto& r : readings) {
    EXPECT_EQ(posix_reading_at(*r.tz, r.at).offset, r.offset)
        << (&r.tz == &julian ? "J60/J300 " : "59/299 ") << r.at.time_since_epoch().count();
  }

  // Dublin: "standard" is summer time and the daylight part is negative.
  const auto dublin = parse_posix_tz("IST-1GMT0,M10.5.0,M3.5.0/1");
  ASSERT_TRUE(dublin);
  EXPECT_EQ(posix_reading_at(*dublin, at(2040, 1, 15, 12, 0)).offset, hours(0));
  EXPECT_EQ(posix_reading_at(*dublin, at(2040, 7, 15, 12, 0)).offset, hours(1));
}

TEST(PosixTz, FooterOfAZoneFile) {
  const auto bytes = util::read_file("/usr/share/zoneinfo/Europe/Berlin");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(zone_file_footer(*bytes), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_FALSE(zone_file_footer(std::string("TZif\0rest\nCET-1\n", 16)));  // version 1: no footer
  EXPECT_FALSE(zone_file_footer("TZif2 data\nCET-1"));                   // not closed by a line end
  EXPECT_FALSE(zone_file_footer("not a zone file\nCET-1\n"));
}

}  // namespace
}  // namespace orv::user_time
