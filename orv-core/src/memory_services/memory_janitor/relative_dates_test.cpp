// The relative-date rewrite: whole-word phrases only, each phrase's date
// counted from the note's own time, and the created_at forms that read.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "memory_janitor/run.h"
#include "support/scoped_env.h"

namespace orv::memory_janitor {
namespace {

namespace ch = std::chrono;

struct Dating {
  const char* text;
  const char* created_at;
  std::optional<std::string> want;  // nothing: the note is left alone
};

TEST(RelativeDates, RewritesEachPhraseFromTheNotesOwnDay) {
  // 2026-02-04 is a Wednesday; 2026-02-02 a Monday.
  const Dating cases[] = {
      {"Met the plumber yesterday, more next week", "2026-02-04 10:00:00",
       "Met the plumber 2026-02-03, more next week"},
      {"last week we moved", "2026-02-04 10:00:00", "week of 2026-01-26 we moved"},
      {"last week on a Monday", "2026-02-02 08:00:00", "week of 2026-01-26 on a Monday"},
      {"this week: ship", "2026-02-08 23:59:59", "week of 2026-02-02: ship"},
      {"TODAY and Today", "2026-02-04 10:00:00", "2026-02-04 and 2026-02-04"},
      {"due tomorrow", "2026-02-28 10:00:00", "due 2026-03-01"},
      {"just now, recently, the other day", "2026-02-04 10:00:00",
       "around 2026-02-04, around 2026-02-04, around 2026-02-04"},
      {"this morning / this afternoon / last night", "2026-03-01 10:00:00",
       "2026-03-01 / 2026-03-01 / 2026-02-28"},
      {"yesterday yesterday", "2026-02-04 10:00:00", "2026-02-03 2026-02-03"},
      // Whole words only: letters or digits touching either end keep the text.
      {"this weekend", "2026-02-04 10:00:00", "this weekend"},
      {"todays plan", "2026-02-04 10:00:00", "todays plan"},
      {"recentlyish", "2026-02-04 10:00:00", "recentlyish"},
      {"2today x9yesterday", "2026-02-04 10:00:00", "2today x9yesterday"},
      {"\xc3\xa9today and today\xc3\xa9", "2026-02-04 10:00:00", "\xc3\xa9today and today\xc3\xa9"},
      // Punctuation is no letter: the word still stands alone.
      {"yesterday\xe2\x80\x99s call (today)", "2026-02-04 10:00:00", "2026-02-03\xe2\x80\x99s call (2026-02-04)"},
      // The forms of created_at: ISO with T or t and a fraction, a bare date.
      {"see you tomorrow", "2026-02-04T23:30:00.123456", "see you 2026-02-05"},
      {"see you tomorrow", "2026-02-04t23:30:00", "see you 2026-02-05"},
      {"see you tomorrow", "2026-02-04", "see you 2026-02-05"},
      {"see you tomorrow", "2026-02-30 10:00:00", std::nullopt},
      {"see you tomorrow", "2026-02-04 25:00:00", std::nullopt},
      {"see you tomorrow", "2026-02-04 10:00:00Z", std::nullopt},
      {"see you tomorrow", "02/04/2026", std::nullopt},
      {"see you tomorrow", "", std::nullopt},
      // A shift out of the years 1 to 9999 leaves the note alone.
      {"yesterday", "0001-01-05 00:00:00", std::nullopt},
      {"tomorrow", "9999-12-31 00:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + c.created_at);
    EXPECT_EQ(date_relative_phrases(c.text, c.created_at), c.want);
  }
}

TEST(RelativeDates, HasRelativeDateUsesTheSameWholeWordRule) {
  for (const char* yes : {"yesterday", "Met him YESTERDAY.", "(the other day)", "last night!", "x this week"})
    EXPECT_TRUE(has_relative_date(yes)) << yes;
  for (const char* no : {"", "this weekend", "todays", "recentlyish", "yesterdays", "notoday", "last  week",
                         "the other days"})
    EXPECT_FALSE(has_relative_date(no)) << no;
}

TEST(RelativeDates, WeekStartIsTheMondayOnOrBefore) {
  using namespace std::chrono_literals;
  EXPECT_EQ(week_start(ch::sys_days(2026y / 2 / 2)), "2026-02-02");  // Monday
  EXPECT_EQ(week_start(ch::sys_days(2026y / 2 / 8)), "2026-02-02");  // Sunday
  EXPECT_EQ(week_start(ch::sys_days(2026y / 1 / 1)), "2025-12-29");  // across the year
}

TEST(ChunkCap, ReadsASignedDecimalElseTheDefault) {
  const struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {nullptr, 500000}, {"10", 10},       {"+7", 7},         {"-3", -3},
      {"0", 0},          {" 5", 500000},   {"5 ", 500000},    {"5x", 500000},
      {"", 500000},      {"99999999999999999999", 500000},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("ORV_MEMORY_CHUNK_CAP", c.value);
    EXPECT_EQ(chunk_cap(), c.want) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace orv::memory_janitor
