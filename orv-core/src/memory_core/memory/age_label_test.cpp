// Age labels: relative ages, date reading across zones, and the rules per
// tag class, with a fixed today.
#include "memory/age_label.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/env.h"

namespace orv::memory::age_label {
namespace {

using namespace std::chrono;

// The expected labels below depend on this day; its year also decides whether a label shows one.
const Date kToday{2026y / March / 20};

// The lookup result is dereferenced unchecked, so the name must be one it knows.
user_time::UserZone zone(std::string_view name) { return *user_time::UserZone::named(name); }

// A stored date n days before kToday, at noon so that it stays on that day in UTC. The subtraction
// runs on day counts, which takes care of month ends; a negative n gives a date in the future, -3
// being 2026-03-23.
std::string days_ago(int n) {
  const Date d{sys_days(kToday) - days(n)};
  return fmt::format("{:04}-{:02}-{:02} 12:00:00", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

// The switch is process-wide state, so the fixture clears it before a test and puts the earlier
// value back afterwards. Tests can then set it freely, and a value from the outer environment
// cannot change the results.
class AgeLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = env::get("ORV_MEMORY_AGE_LABELS");
    env::unset("ORV_MEMORY_AGE_LABELS");
  }
  void TearDown() override {
    // A variable that was unset must be unset again, not left as an empty text.
    if (saved_) {
      env::set("ORV_MEMORY_AGE_LABELS", *saved_);
    } else {
      env::unset("ORV_MEMORY_AGE_LABELS");
    }
  }
  static std::optional<std::string> label(
      std::optional<std::string_view> tag, std::optional<std::string> date,
      std::optional<std::string_view> superseded = std::nullopt) {
    // The view points into the by-value parameter, which lives until the call has returned its own
    // string.
    return age_label(tag, date ? std::optional<std::string_view>(*date) : std::nullopt, superseded,
                     kToday, zone("UTC"));
  }
  std::optional<std::string> saved_;
};

TEST(RelativeAge, Boundaries) {
  // The cases sit on both sides of the unit changes: 13 and 14 days, 59 and 60, 364 and 365. The
  // larger ones show the rounding down, 800 / 365 being 2.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "today"},   {0, "today"},      {1, "1d ago"},   {13, "13d ago"},
      {14, "2w ago"},  {20, "2w ago"},    {59, "8w ago"},  {60, "2mo ago"},
      {89, "2mo ago"}, {364, "12mo ago"}, {365, "1y ago"}, {800, "2y ago"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(relative_age(n), text) << n;
}

TEST(ParseDate, FormsAndZones) {
  const auto utc = zone("UTC");
  const auto west = zone("America/New_York");
  const auto east = zone("Asia/Tokyo");
  struct Case {
    std::string text;
    // Points at one of the zones above, which outlive the table.
    const user_time::UserZone* in;
    std::optional<Date> date;
  };
  // The zone can move the date either way. Midnight UTC on 5 March is 19:00 on 4 March in New
  // York, while 23:30 UTC is already 08:30 on 6 March in Tokyo.
  const std::vector<Case> cases = {
      {"2025-03-05T10:00:00Z", &west, Date{2025y / March / 5}},
      {"2025-03-05 10:00:00", &west, Date{2025y / March / 5}},
      {"2025-03-05T10:00:00.123Z", &west, Date{2025y / March / 5}},
      {"  2025-03-05T10:00:00ZZ ", &west, Date{2025y / March / 5}},
      // A bare date, and a time without seconds, read as midnight UTC.
      {"2025-03-05", &west, Date{2025y / March / 4}},
      {"2025-03-05 10:00", &west, Date{2025y / March / 4}},
      {"2025-03-05", &utc, Date{2025y / March / 5}},
      {"2025-03-05 23:30:00", &east, Date{2025y / March / 6}},
      {"05/03/2025", &utc, std::nullopt},
      {"2025-13-05", &utc, std::nullopt},
      {"", &utc, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text, *c.in), c.date) << c.text;
}

TEST_F(AgeLabel, SupersededMemoriesShowTheirEndWhateverTheTag) {
  EXPECT_EQ(label(std::nullopt, std::nullopt, "2026-03-05 10:00:00"), "true until 5 Mar");
  // Without the superseded date a GOTCHA would get no label at all. The year shows because 2025 is
  // not the year of kToday.
  EXPECT_EQ(label("GOTCHA", days_ago(900), "2025-03-05"), "true until 5 Mar 2025");
  // A superseded date that does not read is no superseded date.
  EXPECT_EQ(label("DONE", days_ago(0), "soon"), "today");
}

TEST_F(AgeLabel, WorkLogAlwaysAndStaleFactsOnly) {
  struct Case {
    std::string tag;
    int age;
    std::optional<std::string> label;
  };
  // The four fact tags are tried on their limit, where nothing shows, and one day past it, where
  // 181 / 30 gives "6mo ago" and 271 / 30 gives "9mo ago". The lower-case tags pin down that
  // matching is case-sensitive.
  const std::vector<Case> cases = {
      {"DONE", 0, "today"},
      {"DONE", 13, "13d ago"},
      {"DONE", 14, "2w ago"},
      {"DONE", 59, "8w ago"},
      {"DONE", 60, "2mo ago"},
      {"DONE", 364, "12mo ago"},
      {"DONE", 365, "1y ago"},
      {"DONE", -3, "today"},
      {"ISSUE", 2, "2d ago"},
      {"METRIC", 30, "4w ago"},
      {"PLANNED", 1, "1d ago"},
      {"DEPENDENCY", 90, std::nullopt},
      {"DEPENDENCY", 91, "3mo ago"},
      {"PREF", 180, std::nullopt},
      {"PREF", 181, "6mo ago"},
      {"DECISION", 270, std::nullopt},
      {"DECISION", 271, "9mo ago"},
      {"IDENTITY", 365, std::nullopt},
      {"IDENTITY", 366, "1y ago"},
      {"GOTCHA", 5000, std::nullopt},
      {"PATTERN", 5000, std::nullopt},
      {"EXAMPLE", 5000, std::nullopt},
      {"DEAD_END", 5000, std::nullopt},
      {"RESEARCH", 5000, std::nullopt},
      {"pref", 400, std::nullopt},
      {"done", 3, std::nullopt},
      {"NOTE", 3, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label(c.tag, days_ago(c.age)), c.label) << c.tag << " " << c.age;
  // A missing tag, a missing date and an unreadable date each end in no label, even where the
  // other half would earn one.
  EXPECT_EQ(label(std::nullopt, days_ago(3)), std::nullopt);
  EXPECT_EQ(label("DONE", std::nullopt), std::nullopt);
  EXPECT_EQ(label("DONE", "yesterday"), std::nullopt);
}

TEST_F(AgeLabel, DigestNamesItsWeek) {
  EXPECT_EQ(label("DIGEST", "2026-03-16"), "week of 10 Mar");
  // Six days before 3 January is 28 December, so the year must be that of the week's start and not
  // of the stored date.
  EXPECT_EQ(label("DIGEST", "2026-01-03 08:00:00"), "week of 28 Dec 2025");
}

TEST_F(AgeLabel, OnlyZeroSwitchesLabelsOff) {
  for (const char* off : {"0", " 0 "}) {
    env::set("ORV_MEMORY_AGE_LABELS", off);
    EXPECT_EQ(label("DONE", days_ago(3)), std::nullopt) << off;
    // The switch is tested ahead of the superseded date, so it silences "true until" labels too.
    EXPECT_EQ(label(std::nullopt, std::nullopt, "2026-03-05"), std::nullopt) << off;
  }
  // Near misses of "0". An empty value counts as set but still leaves the labels on.
  for (const char* on : {"false", "off", "no", "", "00"}) {
    env::set("ORV_MEMORY_AGE_LABELS", on);
    EXPECT_EQ(label("DONE", days_ago(3)), "3d ago") << on;
  }
  // The form that reads the clock agrees on a memory dated far back.
  env::unset("ORV_MEMORY_AGE_LABELS");
  // This form uses the real clock, so only the unit is compared; a date in 2001 stays in the range
  // of years however late the test runs.
  EXPECT_EQ(age_label("DONE", "2001-01-01 12:00:00", std::nullopt).value_or("").ends_with("y ago"),
            true);
}

}  // namespace
}  // namespace orv::memory::age_label
