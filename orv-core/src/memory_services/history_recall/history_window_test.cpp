// Normalising prompts and reading their time phrases against a fixed today.
#include "history_recall/history_window.h"

#include <gtest/gtest.h>

namespace orv::history_recall {
namespace {

using namespace std::chrono;

constexpr year_month_day kToday{year{2025}, month{8}, day{10}};

TEST(Normalize, LowerCasesAndKeepsOnlyLettersDigitsAndApostrophes) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"Did we ship v2.1?  It's DONE!", "did we ship v2 1 it's done"},
      {"  \t\n ", ""},
      {"snake_case-and/slash", "snake case and slash"},
      {"ÜBER Straße — Ωμέγα ١٢", "über straße ωμέγα ١٢"},  // Unicode letters and digits stay
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

TEST(HistoryWindow, TimePhrasesAgainstAFixedToday) {
  const struct {
    std::string_view prompt;
    std::optional<std::string_view> as_of;
  } cases[] = {
      {"what did we decide in march 2024", "2024-03-31 23:59:59"},
      {"did we ship before june", "2025-05-31 23:59:59"},
      {"what did we plan in december", "2024-12-31 23:59:59"},  // later month: last year
      {"did we ship in august", "2025-08-10 23:59:59"},  // this month, its end clamped to today
      {"did we talk about it last month", "2025-07-31 23:59:59"},
      {"what did we say last year", "2024-12-31 23:59:59"},
      {"did we agree on this before 2025-03-01", "2025-02-28 23:59:59"},
      {"did we decide on 2025-03-01", "2025-03-01 23:59:59"},
      {"did we know on 2030-01-01", "2025-08-10 23:59:59"},  // clamped to today
      {"did we fix it until 2024", "2023-12-31 23:59:59"},
      {"did we use it during 2023", "2023-12-31 23:59:59"},
      {"until march 2024 did we", "2024-02-29 23:59:59"},
      {"did we settle it till feb", "2025-01-31 23:59:59"},
      {"Did we, BEFORE 2024-03-01, agree?", "2024-02-29 23:59:59"},  // case and leap year
      // A month word counts only after a lead word or before a year.
      {"march was busy, did we ship", std::nullopt},
      {"we may have shipped it", std::nullopt},
      {"did we release on march 15", std::nullopt},  // a day number is no year
      {"did we ship may 2024", "2024-05-31 23:59:59"},
      // An impossible date falls back to the word rules.
      {"did we decide on 2025-02-30", std::nullopt},
      {"did we decide on 2025-02-30 in march", "2025-03-31 23:59:59"},
      // Years outside 1900..today and words other than in/by/during/till/until/before.
      {"did we do it in 1899", std::nullopt},
      {"did we do it in 2026", std::nullopt},
      {"did we fix bug 2024", std::nullopt},
      {"did we do it by 1900", "1900-12-31 23:59:59"},
      {"did we change the readme", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = history_window(c.prompt, kToday);
    if (c.as_of) {
      EXPECT_EQ(got, std::optional<std::string>(*c.as_of)) << c.prompt;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.prompt;
    }
  }
}

TEST(HistoryWindow, TodayDecidesTheYearOfABareMonthAndTheClamp) {
  constexpr year_month_day jan1{year{2025}, month{1}, day{1}};
  EXPECT_EQ(history_window("did we ship in january", jan1), "2025-01-01 23:59:59");
  EXPECT_EQ(history_window("did we ship in february", jan1), "2024-02-29 23:59:59");
  EXPECT_EQ(history_window("did we ship last month", jan1), "2024-12-31 23:59:59");
}

}  // namespace
}  // namespace orv::history_recall
