/*
 * Checks how loose due fields become a UTC instant or a reason for staying undated, with the
 * present passed in as a fixed value so that results don't depend on the day of the run. Small
 * helpers build the instants, zones and expected results, and a table drives the main cases. Zones
 * with a summer-time change or a skipped day cover the conversions where a local time moves or
 * doesn't exist.
 */
#include "commitments/due.h"

#include <gtest/gtest.h>

#include "commitments/extraction.h"
#include "user_time/time_text.h"

namespace orv::commitments {
namespace {

using namespace std::chrono;

// A text that doesn't parse fails the test and yields the epoch, so the test goes on without
// reading an empty value.
user_time::UtcDateTime at(std::string_view text) {
  auto t = user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(t) << text;
  return user_time::as_utc(t.value_or(user_time::LocalDateTime{}));
}

// If the named zone can't be loaded, the failure is recorded and the system's zone stands in, so
// later mismatches in that test may only be a consequence.
user_time::UserZone zone(std::string_view name) {
  auto z = user_time::UserZone::named(name);
  EXPECT_TRUE(z) << name;
  return z.value_or(user_time::UserZone::system_local());
}

// Equality compares kind and text alike, so the exact wording of each reason is checked too.
DueResolution dated(std::string t) { return {DueResolution::Kind::kDated, std::move(t)}; }
DueResolution undated(std::string r) { return {DueResolution::Kind::kUndated, std::move(r)}; }

struct DueCase {
  const char* due_at;
  const char* due_text;
  const char* precision;
  DueResolution want;
};

// New York is four hours behind UTC on the September dates, so 09:00 there is 13:00 UTC. The
// present is 1 July 2026, 12:00 UTC; adding 365 and then 35 days gives 5 August 2027, the last day
// of the window.
TEST(ResolveDue, ReadsTheModelsFieldsInNewYork) {
  const auto ny = zone("America/New_York");
  const auto now = at("2026-07-01 12:00:00");
  const DueCase cases[] = {
      // A date means 09:00 on the person's clock that day.
      {"2026-09-11T00:00:00-04:00", "", "date", dated("2026-09-11 13:00:00")},
      {"2026-09-11", "", "date", dated("2026-09-11 13:00:00")},
      {"  2026-09-11  ", "", "date", dated("2026-09-11 13:00:00")},
      {"2026-09-11 at the latest", "friday", "date", dated("2026-09-11 13:00:00")},
      // The instant's date is taken on the person's clock, not UTC's.
      {"2026-09-12T02:00:00Z", "", "date", dated("2026-09-11 13:00:00")},
      {"Friday", "Friday", "date", undated("unparseable due_at")},
      {"2026-09-31", "", "date", undated("unparseable due_at")},
      // A date-time wants RFC 3339 with an offset.
      {"2026-09-11T15:30:00Z", "", "datetime", dated("2026-09-11 15:30:00")},
      {"2026-09-11T15:30:00+02:00", "", "datetime", dated("2026-09-11 13:30:00")},
      {"2026-09-11T15:30:00.750Z", "", "datetime", dated("2026-09-11 15:30:00")},
      {"2026-09-11 15:30", "", "datetime", undated("unparseable due_at")},
      {"2026-09-11", "", "datetime", undated("unparseable due_at")},
      {"2026-09-11T15:30:00Z", "", "", dated("2026-09-11 15:30:00")},
      // Nothing usable stated.
      {"2026-09-11T15:30:00Z", "by friday", "none", undated("no time stated")},
      {"", "", "date", undated("no time stated")},
      {"   ", "  ", "datetime", undated("no time stated")},
      {"", "next week", "date", undated("time stated but not resolved")},
      {" ", "soon", "datetime", undated("time stated but not resolved")},
      // The window: later than now, no later than now + 400 days.
      {"2026-07-01T12:00:00Z", "", "datetime", undated("in the past")},
      {"2026-07-01T12:00:01Z", "", "datetime", dated("2026-07-01 12:00:01")},
      {"2026-06-30", "", "date", undated("in the past")},
      {"2027-08-05T12:00:00Z", "", "datetime", dated("2027-08-05 12:00:00")},
      {"2027-08-05T12:00:01Z", "", "datetime", undated("more than 400 days out")},
  };
  for (const auto& c : cases) {
    // The inputs are printed on a mismatch, since the line number is the same for every row.
    EXPECT_EQ(resolve_due_fields(c.due_at, c.due_text, c.precision, now, ny), c.want)
        << c.due_at << " / " << c.precision;
  }
}

TEST(ResolveDue, TakesTheCommitmentsDueFields) {
  ExtractedCommitment c;
  c.what = "send the deck";
  c.due_text = "by Friday";
  c.due_at = "2026-09-11T00:00:00-04:00";
  c.due_precision = "date";
  const auto ny = zone("America/New_York");
  EXPECT_EQ(resolve_due(c, at("2026-07-01 12:00:00"), ny), dated("2026-09-11 13:00:00"));
  // With due_at gone but "by Friday" still in due_text, the reason has to say that a time was
  // stated.
  c.due_at.clear();
  EXPECT_EQ(resolve_due(c, at("2026-07-01 12:00:00"), ny),
            undated("time stated but not resolved"));
}

// The present is set to 1 December 2011 so that the window check can't decide the result. On the
// 31st the zone is 14 hours ahead, which puts 09:00 local at 19:00 UTC the day before.
TEST(ResolveDue, ADayWithoutNineOClockIsUnparseable) {
  // Samoa skipped 30 December 2011 whole.
  const auto apia = zone("Pacific/Apia");
  EXPECT_EQ(resolve_due_fields("2011-12-30", "", "date", at("2011-12-01 00:00:00"), apia),
            undated("unparseable due_at"));
  EXPECT_EQ(resolve_due_fields("2011-12-31", "", "date", at("2011-12-01 00:00:00"), apia),
            dated("2011-12-30 19:00:00"));
}

// The two March dates differ by an hour in UTC because the offset changes from -5 to -4 between
// their mornings. The December case crosses the year, and the last one lands on the day Samoa
// skipped.
TEST(NextMorning, NineTheFollowingDayOnTheZonesClock) {
  // New York moves to summer time overnight on 8 March 2026.
  EXPECT_EQ(next_morning(2026y / March / 7d, zone("America/New_York")), "2026-03-08 13:00:00");
  EXPECT_EQ(next_morning(2026y / March / 6d, zone("America/New_York")), "2026-03-07 14:00:00");
  EXPECT_EQ(next_morning(2026y / December / 31d, zone("Europe/Berlin")), "2027-01-01 08:00:00");
  EXPECT_EQ(next_morning(2011y / December / 29d, zone("Pacific/Apia")), std::nullopt);
}

// With 999 milliseconds, rounding would show the next second; the text must cut instead.
TEST(FmtInstant, DropsTheFraction) {
  EXPECT_EQ(fmt_instant(at("2026-09-11 13:00:00") + milliseconds(999)), "2026-09-11 13:00:00");
}

}  // namespace
}  // namespace orv::commitments
