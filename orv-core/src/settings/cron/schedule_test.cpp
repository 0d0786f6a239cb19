// The cron parser: what each field accepts, how the spellings of one day
// or month compare, and what it refuses with which message.
#include "cron/schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::cron {
namespace {

// Checks parse from three sides: the exact bits a field sets, the equality of schedules spelled
// differently, and the exact message of each refusal; a last test covers how matches_day joins the
// two day fields. Tests of valid input go through this helper, which records a failure and returns
// a default Schedule when parsing fails, so the remaining checks still run. The tests share no
// state and can run in any order.
Schedule parsed(std::string_view expression) {
  auto s = parse(expression);
  EXPECT_TRUE(s) << expression << ": " << (s ? "" : s.error().chain());
  return s.value_or(Schedule{});
}

TEST(CronParse, FieldsReadListsRangesAndSteps) {
  // Each field uses another form. "15/20" runs from 15 to the field's end at 59, giving 15, 35 and
  // 55, and "9-17/4" includes its upper bound because 9 + 4 + 4 lands on 17.
  const Schedule s = parsed("15/20 0,30 9-17/4 1-3,31 JAN,jul-Aug MON-FRI 2026-2028");
  EXPECT_EQ(s.seconds, (std::bitset<60>().set(15).set(35).set(55)));
  EXPECT_EQ(s.minutes, (std::bitset<60>().set(0).set(30)));
  EXPECT_EQ(s.hours, (std::bitset<24>().set(9).set(13).set(17)));
  EXPECT_EQ(s.days_of_month, (std::bitset<32>().set(1).set(2).set(3).set(31)));
  EXPECT_EQ(s.months, (std::bitset<13>().set(1).set(7).set(8)));
  // A bitset string puts the highest bit first, so the left 0 is Saturday and the right 0 is
  // Sunday.
  EXPECT_EQ(s.days_of_week, std::bitset<7>("0111110"));
  EXPECT_EQ(s.years.count(), 3u);
  // Both ends of the range and the years just outside it are tried, to catch a shift in the year
  // offset.
  EXPECT_TRUE(s.matches_year(2026) && s.matches_year(2028));
  EXPECT_FALSE(s.matches_year(2025) || s.matches_year(2029));
  EXPECT_FALSE(s.any_day_of_month);
  EXPECT_FALSE(s.any_day_of_week);

  // Tabs, runs of blanks and blanks at both ends must not create extra fields.
  const Schedule every = parsed("  *\t* *  * * ? *  ");
  EXPECT_TRUE(every.seconds.all() && every.minutes.all() && every.hours.all());
  // Counted rather than tested with all(), because bit 0 of the days and of the months stands for
  // no value and stays clear.
  EXPECT_EQ(every.days_of_month.count(), 31u);
  EXPECT_EQ(every.months.count(), 12u);
  EXPECT_TRUE(every.days_of_week.all());
  EXPECT_TRUE(every.years.all());
  EXPECT_TRUE(every.any_day_of_month && every.any_day_of_week);
}

TEST(CronParse, SpellingsOfTheSameScheduleAreEqual) {
  const std::pair<const char*, const char*> same[] = {
      {"@hourly", "0 0 * * * ? *"},
      {"@DAILY", "0 0 0 * * ? *"},
      {"@weekly", "0 0 0 ? * SUN *"},
      {"0 0 9 ? * 0 *", "0 0 9 ? * 7 *"},        // Sunday has two numbers
      {"0 0 9 ? * 0 *", "0 0 9 ? * sun *"},
      {"0 0 9 ? * 1 *", "0 0 9 ? * MON *"},      // 1 is Monday
      {"0 0 9 ? * 5-7 *", "0 0 9 ? * FRI-SUN *"},
      {"0 0 9 ? * 0-7 *", "0 0 9 ? * SUN-SUN *"},  // SUN closing a range is 7
      {"0 0 9 ? * SAT-SUN *", "0 0 9 ? * 6,0 *"},
      {"0 0 9 ? * */2 *", "0 0 9 ? * SUN,TUE,THU,SAT *"},
      {"0 0 9 ? * 1/2 *", "0 0 9 ? * MON,WED,FRI *"},
      {"0 0 9 * 1/5 ? *", "0 0 9 * JAN,JUN,NOV ? *"},
      {"0 0 9 * * ? *", "0 0 9 ? * * *"},
      {"0 0 9 * * ? *", "0 0 9 ? * ? *"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(parsed(a), parsed(b)) << a << " vs " << b;
  // Checked against the bits as well, since a pair would also be equal if both spellings were
  // misread alike.
  EXPECT_TRUE(parsed("0 0 9 ? * SUN-SUN *").days_of_week.all());
  // Shows that the comparison can fail: Monday and Tuesday differ in one set only.
  EXPECT_NE(parsed("0 0 9 ? * 1 *"), parsed("0 0 9 ? * 2 *"));
}

TEST(CronParse, RefusesWithTheFieldAndTheFault) {
  // Messages are compared whole, so rewording one in the parser means changing it here. Fields are
  // read from left to right and the first fault wins, so each seven-field entry has a single bad
  // field. "-1" is read as a range with nothing before the dash, hence the missing value rather
  // than a range error.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty expression"},
      {"   ", "empty expression"},
      {"0 9 * * *", "expected 7 fields (second minute hour day-of-month month day-of-week year), found 5"},
      {"0 0 9 * * ? * 1", "expected 7 fields (second minute hour day-of-month month day-of-week year), found 8"},
      {"@yearly", "unknown shorthand \"@yearly\" (known: @hourly, @daily, @weekly)"},
      {"60 * * * * ? *", "second: 60 is out of range 0-59"},
      {"0 60 * * * ? *", "minute: 60 is out of range 0-59"},
      {"0 0 24 * * ? *", "hour: 24 is out of range 0-23"},
      {"0 0 0 0 * ? *", "day of month: 0 is out of range 1-31"},
      {"0 0 0 32 * ? *", "day of month: 32 is out of range 1-31"},
      {"0 0 0 * 13 ? *", "month: 13 is out of range 1-12"},
      {"0 0 0 ? * 8 *", "day of week: 8 is out of range 0-7"},
      {"0 0 0 * * ? 1969", "year: 1969 is out of range 1970-2099"},
      {"0 0 0 * * ? 2100", "year: 2100 is out of range 1970-2099"},
      {"0 0 0 * JANUARY ? *", "month: \"JANUARY\" is neither a number nor a name"},
      {"0 0 0 ? * MO *", "day of week: \"MO\" is neither a number nor a name"},
      {"0 0 MON * * ? *", "hour: \"MON\" is neither a number nor a name"},
      {"-1 * * * * ? *", "second: a value is missing"},
      {"0 0 17-9 * * ? *", "hour: range 17-9 runs backwards"},
      {"0 0 0 ? * SUN-SAT-MON *", "day of week: \"SAT-MON\" is neither a number nor a name"},
      {"*/0 * * * * ? *", "second: a step must be at least 1"},
      {"*/x * * * * ? *", "second: step \"x\" is not a number"},
      {"0 0 0 1,,2 * ? *", "day of month: empty list item"},
      {"0 0 0 1, * ? *", "day of month: empty list item"},
      {"? * * * * ? *", "second: \"?\" is allowed only for the day of month and the day of week"},
      {"0 0 0 ? * ?,MON *", "day of week: \"?\" must stand alone"},
      {"0 0 0 ? * +1 *", "day of week: \"+1\" is neither a number nor a name"},
  };
  for (const auto& [expression, message] : cases) {
    auto s = parse(expression);
    // Must stop the test, not just record a failure, because the next line reads the error, which
    // a successful parse does not have.
    ASSERT_FALSE(s) << expression;
    EXPECT_EQ(s.error().message(), message) << expression;
  }
}

TEST(CronParse, BothDayFieldsRestrictedMatchEither) {
  using namespace std::chrono;
  const Schedule s = parsed("0 0 9 13 * FRI *");
  EXPECT_TRUE(s.matches_day(2026y / March / 6));    // a Friday
  EXPECT_TRUE(s.matches_day(2026y / April / 13));   // a Monday, the 13th
  // A Monday that is not the 13th, so neither field matches.
  EXPECT_FALSE(s.matches_day(2026y / March / 9));
  // "?" leaves the 13th as the only condition; a Friday alone is no longer enough.
  const Schedule one = parsed("0 0 9 13 * ? *");
  EXPECT_FALSE(one.matches_day(2026y / March / 6));
  EXPECT_TRUE(one.matches_day(2026y / April / 13));
  // "*" as day of month works like "?": if it counted as restricted, the "either" rule would let
  // every day through.
  const Schedule fridays = parsed("0 0 9 * * FRI *");
  EXPECT_TRUE(fridays.matches_day(2026y / March / 6));
  EXPECT_FALSE(fridays.matches_day(2026y / April / 13));
}

}  // namespace
}  // namespace orv::cron
