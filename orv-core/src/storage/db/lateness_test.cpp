// Lateness grading: the period read from each kind of schedule text, the
// grace it earns (checked at its edge), the runs that get no verdict, and
// the downgrade of late outcomes.
#include "db/lateness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::db {
namespace {

struct Graded {
  std::string type;
  std::string schedule;
  std::optional<std::int64_t> grace;  // nothing: no verdict at all
};

void PrintTo(const Graded& g, std::ostream* os) { *os << g.type << " '" << g.schedule << "'"; }

class GradeTest : public ::testing::TestWithParam<Graded> {};

TEST_P(GradeTest, OnTimeUpToTheGraceLateAfter) {
  const Graded& g = GetParam();
  if (!g.grace) {
    for (std::int64_t lateness : {0, 1000000}) {
      EXPECT_EQ(grade_run_lateness(g.schedule, g.type, true, lateness), std::nullopt);
    }
    return;
  }
  EXPECT_EQ(grade_run_lateness(g.schedule, g.type, true, 0), "on_time");
  EXPECT_EQ(grade_run_lateness(g.schedule, g.type, true, *g.grace), "on_time");
  EXPECT_EQ(grade_run_lateness(g.schedule, g.type, true, *g.grace + 1), "late");
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, GradeTest,
    ::testing::Values(
        // Intervals: the unit from the end of the text, the number before it.
        Graded{"every", "2h", 600}, Graded{"every", "15m", 300}, Graded{"every", "16min", 600},
        Graded{"every", "1d", 1800}, Graded{"every", "2 days", 7200}, Graded{"every", "every 3 HOURS", 1800},
        Graded{"every", " +90m ", 600}, Graded{"every", "2hour", 600}, Graded{"every", "30s", std::nullopt},
        Graded{"every", "0m", std::nullopt}, Graded{"every", "-5m", std::nullopt}, Graded{"every", "m", std::nullopt},
        Graded{"every", "5 mins", std::nullopt}, Graded{"every", "1.5h", std::nullopt},
        Graded{"every", "99999999999999999999m", std::nullopt}, Graded{"every", "9999999999999999d", 7200},
        // Cron: five fields gain a seconds field, "@" words are lower-cased.
        Graded{"cron", "0 5 * * *", 1800}, Graded{"cron", "*/5 * * * *", 300}, Graded{"cron", "@hourly", 600},
        Graded{"cron", "@HOURLY", 600}, Graded{"cron", "30 0 9 * * MON *", 7200},
        Graded{"cron", "0 */30 * * * *", 600}, Graded{"cron", "0 0 9 * * ? 2020", std::nullopt},
        Graded{"cron", "61 * * * *", std::nullopt}, Graded{"cron", "not a schedule", std::nullopt},
        // A time of day is graded; a date is not (it fires once).
        Graded{"at", "09:00", 1800}, Graded{"at", "at 09:00", 1800}, Graded{"at", "2026-02-01 09:00", std::nullopt},
        Graded{"cron", "2026-02-01", std::nullopt}, Graded{"in", "5m", std::nullopt},
        Graded{"", "0 5 * * *", std::nullopt}));

TEST(GradeRunLatenessTest, NeedsAScheduledSlotAndANonNegativeLateness) {
  EXPECT_EQ(grade_run_lateness("2h", "every", false, 10), std::nullopt);
  EXPECT_EQ(grade_run_lateness("2h", "every", true, std::nullopt), std::nullopt);
  EXPECT_EQ(grade_run_lateness("2h", "every", true, -1), std::nullopt);
}

TEST(DowngradeLateOutcomeTest, OnlyALateJobDoneIsDegraded) {
  EXPECT_EQ(downgrade_late_outcome("did_the_job", std::nullopt, "late", 2400),
            (RunOutcome{"degraded", "produced output, but started 2400s after it was due"}));
  EXPECT_EQ(downgrade_late_outcome("did_the_job", "sent 3 messages", "late", 700),
            (RunOutcome{"degraded", "sent 3 messages; started 700s after it was due"}));

  for (auto verdict : {std::optional<std::string_view>("on_time"), std::optional<std::string_view>()}) {
    EXPECT_EQ(downgrade_late_outcome("did_the_job", "d", verdict, 2400), (RunOutcome{"did_the_job", "d"}));
  }
  for (std::string_view outcome : {"degraded", "could_not", "unknown", "other"}) {
    EXPECT_EQ(downgrade_late_outcome(outcome, std::nullopt, "late", 2400),
              (RunOutcome{std::string(outcome), std::nullopt}));
  }
}

}  // namespace
}  // namespace orv::db
