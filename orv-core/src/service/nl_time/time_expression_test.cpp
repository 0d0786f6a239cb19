// Reminder sentences on a fixed clock: the time phrase, the date phrases,
// what makes a sentence unreadable, and the reminder text left over.
#include "nl_time/time_expression.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::nl_time {
namespace {

using namespace std::chrono_literals;
using std::chrono::year;

// The weekday cases rest on these dates: 6 March 2025 is a Thursday and 3 March 2025 a Monday.
// Changing either one changes the expected dates.
constexpr Date kThursday = year(2025) / 3 / 6;
constexpr Date kMonday = year(2025) / 3 / 3;
constexpr std::uint32_t kTen = 10 * 3600;

// The keys in `expected` stand in alphabetical order because nlohmann::json sorts object keys by
// default. A new case must follow that order, as whole strings are compared.
struct Case {
  const char* sentence;
  Date today;
  std::uint32_t now;
  const char* expected;  // compact JSON, or nullptr for no result
};

// Turning both sides into strings lets a missing result be compared and printed like any other.
// dump() without an indent writes no white space between the tokens.
std::string shown(const std::optional<nlohmann::json>& value) {
  return value ? value->dump() : "(none)";
}

// The refusals in the table have different causes. "tomorrow at 5" leaves morning or evening open,
// "12 tonight" has no evening hour to move to, and "on monday" said on a Monday could mean two
// days. "2nd item" looks like a date to the leftover pattern, and "remind me at 6pm" has no text
// left once the request words are gone.
TEST(TimeExpression, SentencesOnAFixedClock) {
  // The two "9am today" rows pin the limit to the second: at 9:00:00 the time no longer counts as
  // ahead, one second earlier it does. "Call and" shows that only the date phrases are cut; the
  // word that joined them stays in the reminder.
  const Case cases[] = {
      // Relative times.
      {"remind me to call mom in 2 hours", kThursday, kTen, R"({"at":"in 2h","text":"⏰ Call mom"})"},
      {"remind me in 0 minutes to breathe", kThursday, kTen, R"({"at":"in 0m","text":"⏰ Breathe"})"},
      {"stretch in 05 mins", kThursday, kTen, R"({"at":"in 5m","text":"⏰ Stretch"})"},
      {"stretch in 30 minutes today", kThursday, kTen, R"({"at":"in 30m","text":"⏰ Stretch"})"},
      {"stretch in 30 minutes tomorrow", kThursday, kTen, nullptr},
      // Only the relative phrase counts when both are there.
      {"remind me in 10 minutes to leave at 5", kThursday, kTen,
       R"({"at":"in 10m","text":"⏰ Leave at 5"})"},
      // "\d" takes any digit; only ASCII ones are numbers.
      {"stretch in ٣ minutes at 5pm", kThursday, kTen, nullptr},
      // Clock times without a date.
      {"remind me at 5 to stretch", kThursday, kTen,
       R"({"ambiguous_12h":true,"at":"5:00","text":"⏰ Stretch"})"},
      {"stretch at 5pm", kThursday, kTen, R"({"at":"17:00","text":"⏰ Stretch"})"},
      {"stretch at 12am", kThursday, kTen, R"({"at":"00:00","text":"⏰ Stretch"})"},
      {"stretch at 12pm", kThursday, kTen, R"({"at":"12:00","text":"⏰ Stretch"})"},
      {"stretch at 12", kThursday, kTen, R"({"ambiguous_12h":true,"at":"12:00","text":"⏰ Stretch"})"},
      {"stretch at 0", kThursday, kTen, R"({"at":"00:00","text":"⏰ Stretch"})"},
      {"stretch at 7:05 p.m.", kThursday, kTen, R"({"at":"19:05","text":"⏰ Stretch"})"},
      {"stretch at 17:30", kThursday, kTen, R"({"at":"17:30","text":"⏰ Stretch"})"},
      {"stretch at 13pm", kThursday, kTen, nullptr},
      {"stretch at 24", kThursday, kTen, nullptr},
      {"stretch at 9:75", kThursday, kTen, nullptr},
      {"stretch soon", kThursday, kTen, nullptr},
      // Dates.
      {"remind me tomorrow at 5 to stretch", kThursday, kTen, nullptr},
      {"stretch tomorrow at 5pm", kThursday, kTen, R"({"at":"2025-03-07 17:00","text":"⏰ Stretch"})"},
      {"take pills at 8 tonight", kThursday, kTen, R"({"at":"2025-03-06 20:00","text":"⏰ Take pills"})"},
      {"take pills at 8:30 tonight", kThursday, kTen,
       R"({"at":"2025-03-06 20:30","text":"⏰ Take pills"})"},
      {"take pills at 8 tonight", kThursday, 21 * 3600, nullptr},
      {"take pills at 12 tonight", kThursday, kTen, nullptr},
      {"stretch at 9am today", kThursday, 9 * 3600, nullptr},
      {"stretch at 9am today", kThursday, 9 * 3600 - 1, R"({"at":"2025-03-06 09:00","text":"⏰ Stretch"})"},
      {"stretch later today at 11am", kThursday, kTen, R"({"at":"2025-03-06 11:00","text":"⏰ Stretch"})"},
      {"call on monday at 10am", kMonday, kTen, nullptr},
      {"call next friday at 9am", kThursday, kTen, R"({"at":"2025-03-07 09:00","text":"⏰ Call"})"},
      {"call on Tuesday at 9am", kThursday, kTen, R"({"at":"2025-03-11 09:00","text":"⏰ Call"})"},
      {"call March 5 at 9am", kThursday, kTen, R"({"at":"2026-03-05 09:00","text":"⏰ Call"})"},
      {"call march 7, 2026 at 9am", kThursday, kTen, R"({"at":"2026-03-07 09:00","text":"⏰ Call"})"},
      {"call on the 7th of March at 9am", kThursday, kTen, R"({"at":"2025-03-07 09:00","text":"⏰ Call"})"},
      {"call 3/7 at 9am", kThursday, kTen, R"({"at":"2025-03-07 09:00","text":"⏰ Call"})"},
      {"call 3/7/25 at 9am", kThursday, kTen, R"({"at":"2025-03-07 09:00","text":"⏰ Call"})"},
      {"call 3/5/2020 at 9am", kThursday, kTen, nullptr},
      {"call 2/30 at 9am", kThursday, kTen, nullptr},
      {"call on 12/25 at 5", kThursday, kTen, nullptr},
      {"call tomorrow and friday at 9am", kThursday, kTen,
       R"({"at":"2025-03-07 09:00","text":"⏰ Call and"})"},
      {"call tomorrow and friday at 9am", kMonday, kTen, nullptr},
      {"call the day after tomorrow at 9am", kThursday, kTen, nullptr},
      {"call about the 2nd item at 9am", kThursday, kTen, nullptr},
      {"call next week at 9am", kThursday, kTen, nullptr},
      // Reminder text.
      {"Hey orv, please remind me to water the plants at 6pm!", kThursday, kTen,
       R"({"at":"18:00","text":"⏰ Water the plants"})"},
      {"  set a reminder:  feed   the cat at 6pm?  ", kThursday, kTen,
       R"({"at":"18:00","text":"⏰ Feed the cat"})"},
      {"remind me at 6pm", kThursday, kTen, nullptr},
      {"remind me to ßing in 5 minutes", kThursday, kTen, R"({"at":"in 5m","text":"⏰ SSing"})"},
      // The request words count only at the very start of the sentence.
      {"water plants\nremind me at 6pm", kThursday, kTen,
       R"({"at":"18:00","text":"⏰ Water plants remind me"})"},
  };
  for (const Case& c : cases) {
    const auto got = parse_time_expression(c.sentence, c.today, c.now);
    const std::string want = c.expected ? c.expected : "(none)";
    // A mismatch is recorded and the loop goes on, so one run shows all failing sentences, each
    // named by its text.
    EXPECT_EQ(shown(got), want) << c.sentence;
  }
}

TEST(TimeExpression, MonthNames) {
  EXPECT_EQ(month_from_name("September"), 9u);
  // "sept" works although the table holds "sep", because only the first three characters are
  // compared.
  EXPECT_EQ(month_from_name("sept"), 9u);
  EXPECT_EQ(month_from_name("JAN"), 1u);
  EXPECT_EQ(month_from_name("dec"), 12u);
  // Two letters never equal a three-letter entry, so "ma" is not guessed to be March or May.
  EXPECT_EQ(month_from_name("ma"), std::nullopt);
  // The comparison starts at the first letter: "sma" is no month, even though "march" follows.
  EXPECT_EQ(month_from_name("smarch"), std::nullopt);
}

TEST(TimeExpression, CalendarDates) {
  // Today itself is not in the past, so the year stays 2025.
  EXPECT_EQ(resolve_calendar_date(kThursday, 3, 6, std::nullopt), kThursday);
  EXPECT_EQ(resolve_calendar_date(kThursday, 3, 5, std::nullopt), year(2026) / 3 / 5);
  // The same day as the line above, now with its year written out; a given year is taken as it is
  // and never moved on.
  EXPECT_EQ(resolve_calendar_date(kThursday, 3, 5, "2026"), year(2026) / 3 / 5);
  // With a written year, a past date is refused instead of moving to the next year.
  EXPECT_EQ(resolve_calendar_date(kThursday, 3, 5, "2025"), std::nullopt);
  EXPECT_EQ(resolve_calendar_date(kThursday, 12, 31, "99"), year(2099) / 12 / 31);
  EXPECT_EQ(resolve_calendar_date(kThursday, 4, 31, std::nullopt), std::nullopt);
  // Month 13 is stopped by the range check before a date is built from it.
  EXPECT_EQ(resolve_calendar_date(kThursday, 13, 1, std::nullopt), std::nullopt);
  // 29 February: this year's is invalid, and so is next year's.
  EXPECT_EQ(resolve_calendar_date(kThursday, 2, 29, std::nullopt), std::nullopt);
  // 29 February 2024 exists but lies one day back, and the move to 2025 lands on a day that year
  // does not have.
  EXPECT_EQ(resolve_calendar_date(year(2024) / 3 / 1, 2, 29, std::nullopt), std::nullopt);
  // Asked on 1 January, the leap day is still ahead, so this year's date is returned.
  EXPECT_EQ(resolve_calendar_date(year(2024) / 1 / 1, 2, 29, std::nullopt), year(2024) / 2 / 29);
}

TEST(TimeExpression, TrailingPunctuation) {
  EXPECT_EQ(trim_trailing_punctuation("done?!.,"), "done");
  // The space at the end shields the full stop, since the function removes no white space. That is
  // why reminder_text trims before calling it.
  EXPECT_EQ(trim_trailing_punctuation("wait. "), "wait. ");
  // Text made only of marks ends up empty, which reminder_text then treats as no reminder.
  EXPECT_EQ(trim_trailing_punctuation("..."), "");
}

}  // namespace
}  // namespace orv::nl_time
