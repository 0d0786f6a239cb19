// The option checks of `mem digest`, which refuse before any file is opened.
#include "cli/mem/digest.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

using namespace std::chrono;

// Exercises the two refusals that digest() can give before it does any work. The first test holds
// the date parser to real days in one exact shape, and the second runs the command itself in an
// empty project folder to show that a refusal leaves neither output nor files.
TEST(DigestDate, OnlyYearMonthDayWithHyphensNamesADay) {
  auto d = parse_digest_date("2026-02-11");
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(*d, sys_days(year(2026) / 2 / 11));
  EXPECT_EQ(*parse_digest_date("2024-02-29"), sys_days(year(2024) / 2 / 29));
  // Full-width digits take three bytes each in UTF-8, so that entry already fails on length;
  // "2025-02-29" fails only because 2025 is no leap year.
  for (const char* bad : {"2026/02/11", "2026-2-11", "2026-02-1", "26-02-11", "2026-02-11 ", " 2026-02-11",
                          "2026-13-01", "2026-02-30", "2025-02-29", "2026-00-10", "2026-01-00", "２０２６-02-11",
                          "abcd-ef-gh", ""}) {
    SCOPED_TRACE(bad);
    auto r = parse_digest_date(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "--date: use YYYY-MM-DD");
  }
}

TEST(DigestCommand, RefusesWithoutWeekOrWithABadDateAndOpensNothing) {
  testing::TempDir project;
  std::ostringstream out;
  // The date is valid here, so only the missing week can cause the refusal.
  auto no_week = digest(project.path(), {.date = "2026-02-11"}, out);
  ASSERT_FALSE(no_week);
  EXPECT_EQ(no_week.error().chain(),
            "pass --week — monthly summaries stay off until four weekly summaries have proved useful (plan F7)");
  auto slashes = digest(project.path(), {.week = true, .date = "2026/02/11"}, out);
  ASSERT_FALSE(slashes);
  EXPECT_EQ(slashes.error().chain(), "--date: use YYYY-MM-DD");
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(project.listing().empty());
}

}  // namespace
}  // namespace orv::cli::mem
