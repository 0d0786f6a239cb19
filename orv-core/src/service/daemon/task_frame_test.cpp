/*
 * Tests the setting rules, the periodic loop, the stamp text and the last-run gate on fixed
 * instants and a fake clock. The rules are checked as tables of inputs that name the failing text.
 * The loop tests let run_periodic go on until the fake clock has used up its sleeps, which is what
 * makes it return, and then compare the recorded start times or output. The last test works on a
 * database file in a temporary directory and carries its stamp from one gated call to the next, so
 * the order of its steps matters.
 */
#include "daemon/task_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/fake_task_clock.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using namespace std::chrono;
using std::optional;
using std::string_view;

// The rows that expect true beside the four words are near misses: another case, a leading blank,
// an empty text. Each has to leave the switch on.
TEST(TaskSwitch, OffOnlyForTheFourExactWords) {
  struct Case {
    optional<string_view> value;
    bool on;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                         {"0", false},
                                         {"no", false},
                                         {"off", false},
                                         {"false", false},
                                         {"Off", true},
                                         {"OFF", true},
                                         {"", true},
                                         {" off", true},
                                         {"1", true}}) {
    EXPECT_EQ(switch_on(c.value), c.on) << (c.value ? *c.value : "<unset>");
  }
}

// Near misses fall the other way here: an empty text leaves a switch on but an opt-in off.
TEST(TaskSwitch, OptInOnlyForTheFourExactWords) {
  for (string_view on : {"1", "on", "yes", "true"}) EXPECT_TRUE(opt_in_on(on)) << on;
  for (optional<string_view> off :
       {optional<string_view>{}, optional<string_view>{""}, optional<string_view>{"Yes"},
        optional<string_view>{"TRUE"}, optional<string_view>{" 1"}, optional<string_view>{"2"}})
    EXPECT_FALSE(opt_in_on(off)) << (off ? *off : "<unset>");
}

TEST(TaskSettings, UnsignedNumberRule) {
  struct Case {
    optional<string_view> value;
    bool raise_zero;
    std::uint64_t want;
  };
  // No row parses to 168, so a result of 168 shows that the text was refused. The last two rows
  // are the largest 64-bit value and one more than it.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false, 168},
           {"", false, 168},
           {"0", true, 1},
           {"0", false, 0},
           {"+5", false, 5},
           {"+", false, 168},
           {" 5", false, 168},
           {"5 ", false, 168},
           {"5h", false, 168},
           {"-1", false, 168},
           {"1.5", false, 168},
           {"18446744073709551615", false, 18446744073709551615ull},
           {"18446744073709551616", false, 168},
       }) {
    EXPECT_EQ(unsigned_setting(c.value, 168, c.raise_zero), c.want)
        << (c.value ? *c.value : "<unset>");
  }
}

TEST(TaskSettings, SignedNumberRuleAcceptsALeadingMinus) {
  EXPECT_EQ(signed_setting("-5", 7), -5);
  EXPECT_EQ(signed_setting("+5", 7), 5);
  EXPECT_EQ(signed_setting("--5", 7), 7);
  EXPECT_EQ(signed_setting("-", 7), 7);
  // The lowest 64-bit value is still accepted, while the next line is one above the highest and
  // falls back.
  EXPECT_EQ(signed_setting("-9223372036854775808", 7), INT64_MIN);
  EXPECT_EQ(signed_setting("9223372036854775808", 7), 7);
}

using FakeClock = testing::FakeTaskClock;

TEST(PeriodicTask, ALongRunCausesNoBurstOfCatchUpRuns) {
  FakeClock fake{.sleeps_left = 5};
  auto clock = fake.clock();
  std::vector<long> starts;
  // The second run takes 25 s of a 10 s period: the ticks of 20 s and 30 s
  // are missed, and the next one is due 10 s after the late one.
  run_periodic(
      {.period = seconds(10)},
      [&] {
        starts.push_back(fake.at());
        // Moving the fake time inside the run stands for a run that takes that long.
        if (starts.size() == 2) fake.now += seconds(25);
      },
      clock);
  // The second run starts at 10 and ends at 35, so the tick due at 20 fires at 35. That is beyond
  // the slack, and the schedule goes on from there with 45 and 55. Five sleeps give five starts.
  EXPECT_EQ(starts, (std::vector<long>{0, 10, 35, 45, 55}));
}

TEST(PeriodicTask, BootDelayAndFirstTickRules) {
  struct Case {
    TaskSchedule schedule;
    std::vector<long> starts;
  };
  std::vector<Case> cases;
  cases.push_back({{.period = seconds(30)}, {0, 30, 60}});
  cases.push_back({{.period = seconds(30), .skip_first_tick = true}, {30, 60}});
  cases.push_back({{.boot_delay = seconds(180), .period = seconds(300)}, {180, 480}});
  // Each case has three sleeps to spend. A skipped first tick and a boot delay use up one each,
  // which is why those cases expect two starts and the plain one three.
  for (const Case& c : cases) {
    FakeClock fake{.sleeps_left = 3};
    auto clock = fake.clock();
    std::vector<long> starts;
    run_periodic(
        c.schedule, [&] { starts.push_back(fake.at()); }, clock);
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(PeriodicTask, ARunThatThrowsLeavesTheTaskAlive) {
  FakeClock fake{.sleeps_left = 3};
  auto clock = fake.clock();
  int runs = 0;
  ::testing::internal::CaptureStderr();
  run_periodic(
      {.period = seconds(60), .panic_prefix = "[qo daemon] snapshot"},
      [&] {
        // The count goes up before the throw, so the failed run is included in the three expected
        // below.
        if (++runs == 1) throw std::runtime_error("disk gone");
      },
      clock);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(err, "[qo daemon] snapshot task panic: disk gone\n");

  // The first clock has no sleeps left, so this part needs one of its own. Here every run throws
  // and, with no prefix set, nothing may be printed.
  FakeClock quiet{.sleeps_left = 2};
  auto quiet_clock = quiet.clock();
  ::testing::internal::CaptureStderr();
  run_periodic(
      {.period = seconds(60)}, [] { throw std::runtime_error("x"); }, quiet_clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Builds an instant from UTC calendar fields; sys_days involves no time zone, so the results are
// the same on every machine.
system_clock::time_point at_utc(int y, unsigned m, unsigned d, int h, int min, int s) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

TEST(LastRunStamp, Rfc3339InUtcWithTheShortestFraction) {
  auto base = at_utc(2026, 12, 19, 12, 40, 5);
  struct Case {
    system_clock::duration extra;
    const char* want;
  };
  // The fractions cover the three lengths: 120 ms takes 3 digits, 123456 µs takes 6 and 7 ns takes
  // 9 with its leading zeros. The last row needs a system_clock that ticks in nanoseconds; a
  // coarser one would cut the 7 ns to 0.
  for (const Case& c : std::vector<Case>{
           {system_clock::duration::zero(), "2026-12-19T12:40:05+00:00"},
           {duration_cast<system_clock::duration>(milliseconds(120)),
            "2026-12-19T12:40:05.120+00:00"},
           {duration_cast<system_clock::duration>(microseconds(123456)),
            "2026-12-19T12:40:05.123456+00:00"},
           {duration_cast<system_clock::duration>(nanoseconds(7)),
            "2026-12-19T12:40:05.000000007+00:00"},
       }) {
    EXPECT_EQ(last_run_stamp(base + c.extra), c.want);
    // Reading the text back has to give the same instant, which ties the parser to the writer.
    EXPECT_EQ(parse_rfc3339(c.want), base + c.extra) << c.want;
  }
}

TEST(LastRunStamp, ReadsOffsetsAndRefusesOtherTexts) {
  auto noon = at_utc(2026, 12, 19, 12, 0, 0);
  EXPECT_EQ(parse_rfc3339("2026-12-19T12:00:00Z"), noon);
  EXPECT_EQ(parse_rfc3339("2026-12-19T14:00:00+02:00"), noon);
  EXPECT_EQ(parse_rfc3339("2026-12-19T07:30:00-04:30"), noon);
  // Among the refused texts are a time without an offset, an offset without its colon, a day that
  // does not exist, text after the "Z" and a point with no digits behind it.
  for (string_view bad :
       {"", "2026-12-19", "2026-12-19T12:00:00", "2026-12-19T12:00:00+0200", "2026-02-30T12:00:00Z",
        "2026-12-19T12:00:00Zjunk", "yesterday", "2026-12-19T12:00:00.Z"})
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
}

TEST(LastRunGate, SkipsOnlyAStampYoungerThanTheInterval) {
  auto now = at_utc(2026, 12, 19, 12, 0, 0);
  struct Case {
    optional<string_view> stamp;
    bool skip;
  };
  // The last two rows differ only in their offset, so they show that the age is taken between
  // instants and not between the written hours.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false},
           {"not a time", false},
           {"2026-12-19T12:00:00+00:00", true},   // age 0
           {"2026-12-19T11:00:00+00:00", true},   // an hour ago
           {"2026-12-18T12:00:01+00:00", true},   // one second short of 24 h
           {"2026-12-18T12:00:00+00:00", false},  // exactly 24 h
           {"2026-12-19T13:00:00+00:00", false},  // an hour in the future
           {"2026-12-19T13:00:00+01:00", true},   // the same instant as now
       }) {
    EXPECT_EQ(ran_recently(c.stamp, now, 24), c.skip) << (c.stamp ? *c.stamp : "<none>");
  }
}

TEST(LastRunGate, APassWritesItsStampOnlyWhenItSucceeded) {
  orv::testing::TempDir dir;
  const auto core = dir.path() / "orv-core.db";
  {
    // The block drops this connection before the gate opens the file for itself. The table has to
    // exist first, since the gate's stamp is a row in it.
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT)").has_value());
  }
  auto clock = at_utc(2026, 12, 19, 12, 0, 0);
  // Captures `clock` by reference, so each later change to it moves the time the gate sees.
  auto now = [&] { return clock; };
  int runs = 0;
  auto failing = [&] {
    ++runs;
    return false;
  };
  auto passing = [&] {
    ++runs;
    return true;
  };

  // No stamp: the pass runs, and a failed one leaves no stamp behind.
  EXPECT_TRUE(run_gated_pass(core, "dedup_last_run_at", 24, failing, now));
  // Runs at the same instant as the failed pass; a stamp left by that one would have age 0 and
  // skip this call.
  EXPECT_TRUE(run_gated_pass(core, "dedup_last_run_at", 24, passing, now));
  EXPECT_EQ(runs, 2);
  // A restart an hour later finds the stamp and skips.
  clock += hours(1);
  EXPECT_FALSE(run_gated_pass(core, "dedup_last_run_at", 24, passing, now));
  EXPECT_EQ(runs, 2);
  // Another key has a gate of its own.
  EXPECT_TRUE(run_gated_pass(core, "hygiene_last_run_at", 24, passing, now));
  // One hour and 23 more make exactly 24 since the first stamp, the earliest age at which the pass
  // runs again.
  clock += hours(23);
  EXPECT_TRUE(run_gated_pass(core, "dedup_last_run_at", 24, passing, now));
  // Two runs at the start, one under the other key and this one.
  EXPECT_EQ(runs, 4);

  auto c = sqlite::Connection::open_read_only(core.string());
  ASSERT_TRUE(c.has_value());
  auto st = c->prepare("SELECT value FROM metadata WHERE key = 'dedup_last_run_at'");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->step().value_or(false));
  // A day later than the first stamp, so the second success replaced it.
  EXPECT_EQ(st->read_text(0).value_or(""), "2026-12-20T12:00:00+00:00");
}

}  // namespace
}  // namespace orv::daemon
