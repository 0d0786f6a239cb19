// Widening cron schedule texts to seven fields, and the errors and runs of
// a whole schedule text.
#include "cron/schedule_text.h"

#include <gtest/gtest.h>

namespace orv::cron {
namespace {

using namespace std::chrono;
using user_time::UtcDateTime;

// The less obvious rows fix the limits of the rewriting. Numbers are renamed inside a list or
// before a step ("MON,3" gives "MON,WED", "1/2" gives "MON/2"), while 8 and "1-8" stay as they are
// for the parser to judge. Only the five-field form turns a "*" day of week into "?": "30 0 9 * *
// *" just gains a year.
TEST(CronScheduleText, WidensToSevenFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"0 * * * *", "@hourly"},
      {"*/15 * * * *", "0 */15 * * * ? *"},
      {"0 9 * * *", "0 0 9 * * ? *"},
      {"  0 9 * * *  ", "0 0 9 * * ? *"},
      {"0\t9  1 JAN\t*", "0 0 9 1 JAN ? *"},
      {"0 9 * * 1-5", "0 0 9 * * MON-FRI *"},
      {"0 9 * * 5-7", "0 0 9 * * FRI-SAT,SUN *"},
      {"0 9 * * 0-7", "0 0 9 * * SUN-SUN *"},
      {"0 9 * * 0,6", "0 0 9 * * SUN,SAT *"},
      {"0 9 * * 7", "0 0 9 * * SUN *"},
      {"0 9 * * +1", "0 0 9 * * MON *"},
      {"0 9 * * 1-+7", "0 0 9 * * MON-SUN *"},
      {"0 9 * * 5-7/2", "0 0 9 * * 5-7/2 *"},
      {"0 9 * * 1-5/2", "0 0 9 * * MON-FRI/2 *"},
      {"0 9 * * */2", "0 0 9 * * */2 *"},
      {"0 9 * * 1/2", "0 0 9 * * MON/2 *"},
      {"0 9 * * MON,3", "0 0 9 * * MON,WED *"},
      {"0 9 * * 8", "0 0 9 * * 8 *"},
      {"0 9 * * 1-8", "0 0 9 * * 1-8 *"},
      {"0 9 * * ?", "0 0 9 * * ? *"},
      {"30 0 9 * * *", "30 0 9 * * * *"},
      {"30 0 9 * * ?", "30 0 9 * * ? *"},
      {"0 0 9 * * ? 2030", "0 0 9 * * ? 2030"},
      {"@Daily", "@daily"},
      {" @WEEKLY ", "@weekly"},
      {"@hourly", "@hourly"},
      {"@monthly", "@monthly"},
      {"0 9 * *", "0 9 * *"},
      {"", ""},
  };
  // EXPECT lets the other rows run after a mismatch, and the streamed text tells which row failed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(to_seven_fields(text), expected) << text;
}

// Takes its parts as UTC, so nine o'clock in Berlin in winter is written with hour 8.
UtcDateTime utc(int y, unsigned m, unsigned d, int h, int mi) {
  return UtcDateTime(sys_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi));
}

// The base, 10:30 UTC on Saturday, is 11:30 in Berlin, so that day's nine o'clock is past. The
// weekday row therefore waits for Monday the 9th, and "@weekly", Sunday's local midnight, falls at
// 23:00 UTC on Saturday.
TEST(CronScheduleText, NextRunReadsTheWidenedForm) {
  // 2026-03-07 is a Saturday; Berlin is on UTC+1 until 2026-03-29.
  const auto berlin = user_time::UserZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  const struct {
    const char* text;
    UtcDateTime next;
  } cases[] = {
      {"0 9 * * 1-5", utc(2026, 3, 9, 8, 0)},
      {"0 9 * * 5-7", utc(2026, 3, 8, 8, 0)},   // Sunday counts: FRI-SAT,SUN
      {"0 9 * * 0,6", utc(2026, 3, 8, 8, 0)},
      {"0 9 * * 5-7/2", utc(2026, 3, 8, 8, 0)},  // 5 and 7: Friday and Sunday
      {"30 0 9 * * *", utc(2026, 3, 8, 8, 0) + seconds(30)},
      {"@weekly", utc(2026, 3, 7, 23, 0)},
      {"0 * * * *", utc(2026, 3, 7, 11, 0)},
  };
  for (const auto& c : cases) {
    auto next = next_run_for_text(c.text, utc(2026, 3, 7, 10, 30), berlin);
    // Stops here on a failure, because the next line reads the value of the result.
    ASSERT_TRUE(next) << c.text << ": " << next.error().chain();
    EXPECT_EQ(*next, c.next) << c.text;
  }
  // Without a zone the clock is UTC.
  EXPECT_EQ(next_run_for_text("0 9 * * *", utc(2026, 3, 7, 10, 30), std::nullopt), utc(2026, 3, 8, 9, 0));
}

TEST(CronScheduleText, ErrorsNameTheTextAndKeepTheParserCause) {
  auto bad = next_run_for_text("0 25 * * *", utc(2026, 3, 7, 10, 30), std::nullopt);
  ASSERT_FALSE(bad);
  // chain() joins the outer text and its cause with ": ", while message() below gives the outer
  // text alone.
  EXPECT_EQ(bad.error().chain(), "invalid cron: 0 25 * * *: hour: 25 is out of range 0-23");

  auto four = next_run_for_text("0 9 * *", utc(2026, 3, 7, 10, 30), std::nullopt);
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().message(), "invalid cron: 0 9 * *");
  ASSERT_EQ(four.error().causes().size(), 1u);

  // This text parses; it fails because its only year ends before the base, so no parser cause
  // follows the message.
  auto past = next_run_for_text("0 0 9 1 1 ? 2020", utc(2026, 3, 7, 10, 30), std::nullopt);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().chain(), "no upcoming run for cron: 0 0 9 1 1 ? 2020");
}

}  // namespace
}  // namespace orv::cron
