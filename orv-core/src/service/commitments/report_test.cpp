#include "commitments/report.h"

#include <gtest/gtest.h>

#include "user_time/time_text.h"
#include "user_time/zone.h"

namespace orv::commitments {
namespace {

TEST(CycleReportSummary, FirstRunLineWinsOverCounters) {
  CommitmentCycleReport r{.scanned = 9, .errors = 2, .tz_source = "host", .primed_to = 1200};
  EXPECT_EQ(r.summary(), "first run — watching from turn_events id 1200 onward (no backfill), tz=host");
}

TEST(CycleReportSummary, SuffixesComeInOrderAndOnlyWhenDue) {
  CommitmentCycleReport r{.scanned = 12, .candidates = 4, .calls = 4, .stored = 3, .armed = 2,
                          .chased = 1, .undated = 1, .duplicates = 1, .closes_seen = 2,
                          .close_reports_recorded = 1, .errors = 1, .tz_source = "host"};
  const std::string base =
      "scanned 12 turn(s), 4 candidate(s), 4 call(s), stored 3 (2 armed, 1 undated, 1 duplicate), "
      "2 close report(s) (1 matched an open loop), 1 error(s), 1 chased, tz=host";
  EXPECT_EQ(r.summary(), base);
  r.tz_nudged = true;
  EXPECT_EQ(r.summary(), base + " (nudged: set your timezone)");
  r.retry_from = 55;
  r.given_up = 3;
  EXPECT_EQ(r.summary(), base +
                             " (nudged: set your timezone) — retrying from turn_events id 55 next "
                             "pass — gave up on 3 turn(s) older than 24 h");
  r.tz_nudged = false;
  r.retry_from.reset();
  EXPECT_EQ(r.summary(), base + " — gave up on 3 turn(s) older than 24 h");
}

TEST(CycleReportJson, FieldOrderWithNullsKept) {
  CommitmentCycleReport r{.scanned = 1, .stored = 1, .tz_nudged = true, .tz_source = "user.timezone",
                          .retry_from = 7, .given_up = 2};
  EXPECT_EQ(r.json_text(), R"({
  "scanned": 1,
  "candidates": 0,
  "calls": 0,
  "stored": 1,
  "armed": 0,
  "chased": 0,
  "tz_nudged": true,
  "undated": 0,
  "duplicates": 0,
  "closes_seen": 0,
  "close_reports_recorded": 0,
  "errors": 0,
  "tz_source": "user.timezone",
  "primed_to": null,
  "retry_from": 7,
  "given_up": 2
})");
}

TEST(NowLine, NamedZoneAndTheMachinesOwn) {
  const auto at =
      user_time::as_utc(*user_time::read_pattern("2026-07-03 10:15:00", "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(now_line(at, *user_time::UserZone::named("Europe/Berlin")),
            "Friday 2026-07-03 12:15 (UTC+02:00) — timezone Europe/Berlin");
  const auto host = user_time::UserZone::system_local();
  const std::string line = now_line(at, host);
  const std::string offset = host.offset_text();
  EXPECT_TRUE(line.ends_with("(UTC" + offset + ") — timezone host zone (UTC" + offset + ")")) << line;
}

}  // namespace
}  // namespace orv::commitments
