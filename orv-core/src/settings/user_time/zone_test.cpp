// Zone lookup and the conversions between UTC and a zone's clock, around
// daylight-saving changes and beyond the years the zone files list.
#include "user_time/zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "user_time/tzif.h"
#include "util/file.h"

namespace orv::user_time {
namespace {

using namespace std::chrono;

UtcDateTime utc(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  return UtcDateTime(sys_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi) + seconds(s));
}
LocalDateTime local(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  return LocalDateTime(local_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi) + seconds(s));
}

UserZone zone(const char* name) {
  auto z = UserZone::named(name);
  EXPECT_TRUE(z) << name;
  return z.value_or(UserZone::system_local());
}

// Points the C library's own zone (the system zone) at `tz` for one test.
class HostZone {
 public:
  explicit HostZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~HostZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(UserZone, NamesAreExactIanaNames) {
  for (const char* name : {"Europe/Berlin", "US/Pacific", "UTC", "Etc/GMT+2", "America/New_York"}) {
    const auto z = UserZone::named(name);
    ASSERT_TRUE(z) << name;
    EXPECT_EQ(z->kind(), UserZone::Kind::kNamed);
    EXPECT_EQ(z->name(), name);
    EXPECT_EQ(z->label(), name);
  }
  for (const char* name : {"", "europe/berlin", "+02:00", "localtime", "posix/Europe/Berlin",
                           " Europe/Berlin", "Europe/Berlin\n", "Europe/../Europe/Berlin",
                           "../../../etc/passwd", "zone.tab", "CEST"}) {
    EXPECT_FALSE(UserZone::named(name)) << '"' << name << '"';
  }
  EXPECT_EQ(UserZone::system_local().kind(), UserZone::Kind::kSystemLocal);
  EXPECT_NE(*UserZone::named("UTC"), UserZone::system_local());
}

struct ToUtcCase {
  const char* zone;
  LocalDateTime local;
  std::optional<UtcDateTime> utc;
};

TEST(UserZone, LocalTimesAroundDaylightSavingChanges) {
  const ToUtcCase cases[] = {
      // Berlin, spring 2025: 02:00 CET jumps to 03:00 CEST (01:00 UTC).
      {"Europe/Berlin", local(2025, 3, 30, 1, 59, 59), utc(2025, 3, 30, 0, 59, 59)},
      {"Europe/Berlin", local(2025, 3, 30, 2, 0), std::nullopt},
      {"Europe/Berlin", local(2025, 3, 30, 2, 30), std::nullopt},
      {"Europe/Berlin", local(2025, 3, 30, 3, 0), utc(2025, 3, 30, 1, 0)},
      // Berlin, autumn 2025: 03:00 CEST falls back to 02:00 CET (01:00 UTC).
      {"Europe/Berlin", local(2025, 10, 26, 1, 59, 59), utc(2025, 10, 25, 23, 59, 59)},
      {"Europe/Berlin", local(2025, 10, 26, 2, 0), utc(2025, 10, 26, 0, 0)},
      {"Europe/Berlin", local(2025, 10, 26, 2, 30), utc(2025, 10, 26, 0, 30)},
      {"Europe/Berlin", local(2025, 10, 26, 3, 0), utc(2025, 10, 26, 2, 0)},
      // New York, spring 2025: 02:00 EST jumps to 03:00 EDT (07:00 UTC).
      {"America/New_York", local(2025, 3, 9, 1, 59), utc(2025, 3, 9, 6, 59)},
      {"America/New_York", local(2025, 3, 9, 2, 30), std::nullopt},
      {"America/New_York", local(2025, 3, 9, 3, 0), utc(2025, 3, 9, 7, 0)},
      // New York, autumn 2025: 02:00 EDT falls back to 01:00 EST (06:00 UTC).
      {"America/New_York", local(2025, 11, 2, 0, 59), utc(2025, 11, 2, 4, 59)},
      {"America/New_York", local(2025, 11, 2, 1, 30), utc(2025, 11, 2, 5, 30)},
      {"America/New_York", local(2025, 11, 2, 2, 0), utc(2025, 11, 2, 7, 0)},
      // Beyond 2037 the zone file's rule string takes over: 2040-03-25 and
      // 2040-10-28 are Berlin's change days.
      {"Europe/Berlin", local(2040, 3, 25, 2, 30), std::nullopt},
      {"Europe/Berlin", local(2040, 7, 1, 12, 0), utc(2040, 7, 1, 10, 0)},
      {"Europe/Berlin", local(2040, 10, 28, 2, 30), utc(2040, 10, 28, 0, 30)},
      {"Europe/Berlin", local(2040, 12, 1, 12, 0), utc(2040, 12, 1, 11, 0)},
      // Samoa skipped all of 2011-12-30.
      {"Pacific/Apia", local(2011, 12, 30, 12, 0), std::nullopt},
      {"Pacific/Apia", local(2011, 12, 31, 0, 0), utc(2011, 12, 30, 10, 0)},
      {"UTC", local(2025, 3, 30, 2, 30), utc(2025, 3, 30, 2, 30)},
  };
  for (const auto& c : cases) {
    const auto got = zone(c.zone).to_utc(c.local);
    EXPECT_EQ(got, c.utc) << c.zone << " " << c.local.time_since_epoch().count();
  }
}

TEST(UserZone, UtcInstantsOnTheLocalClock) {
  const UserZone berlin = zone("Europe/Berlin");
  EXPECT_EQ(berlin.to_local(utc(2025, 3, 30, 0, 59, 59)), local(2025, 3, 30, 1, 59, 59));
  EXPECT_EQ(berlin.to_local(utc(2025, 3, 30, 1, 0)), local(2025, 3, 30, 3, 0));
  // Both instants of the doubled half hour show the same reading.
  EXPECT_EQ(berlin.to_local(utc(2025, 10, 26, 0, 30)), local(2025, 10, 26, 2, 30));
  EXPECT_EQ(berlin.to_local(utc(2025, 10, 26, 1, 30)), local(2025, 10, 26, 2, 30));
  EXPECT_EQ(berlin.abbreviation_at(utc(2025, 7, 1, 0, 0)), "CEST");
  EXPECT_EQ(berlin.abbreviation_at(utc(2041, 7, 1, 0, 0)), "CEST");
  EXPECT_EQ(berlin.abbreviation_at(utc(2041, 1, 1, 0, 0)), "CET");

  const UserZone tokyo = zone("Asia/Tokyo");
  EXPECT_EQ(tokyo.to_local(UtcDateTime(utc(2025, 5, 1, 15, 30) + nanoseconds(7))),
            LocalDateTime(local(2025, 5, 2, 0, 30) + nanoseconds(7)));
}

TEST(UserZone, EveryReadingRoundTrips) {
  // Each quarter hour of two days around each change: the local reading of
  // an instant leads back to that instant, or to the earlier one of a
  // doubled reading.
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata"}) {
    const UserZone z = zone(name);
    for (const UtcDateTime start : {utc(2025, 3, 8, 0, 0), utc(2025, 10, 4, 0, 0), utc(2025, 10, 25, 0, 0),
                                    utc(2025, 11, 1, 0, 0), utc(2039, 3, 26, 0, 0)}) {
      for (UtcDateTime t = start; t < start + days(2); t += minutes(15)) {
        const auto back = z.to_utc(z.to_local(t));
        ASSERT_TRUE(back) << name;
        EXPECT_LE(*back, t) << name;
        EXPECT_EQ(z.to_local(*back), z.to_local(t)) << name;
      }
    }
  }
}

TEST(UserZone, FarFutureOffsetsMatchTheCLibrary) {
  // The C library reads the zone files' rule strings itself; named zones
  // must agree with it hour by hour past 2037.
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "America/Nuuk",
                           "Europe/Dublin", "America/Santiago"}) {
    HostZone host(name);
    const UserZone named = zone(name);
    const UserZone system = UserZone::system_local();
    int mismatches = 0;
    for (UtcDateTime t = utc(2036, 1, 1, 0, 0); t < utc(2044, 1, 1, 0, 0); t += hours(1)) {
      if (named.offset_at(t) != system.offset_at(t) && ++mismatches <= 3) {
        ADD_FAILURE() << name << " at " << floor<seconds>(t).time_since_epoch().count() << ": "
                      << named.offset_at(t).count() << " vs " << system.offset_at(t).count();
      }
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
}

TEST(UserZone, SystemZoneFollowsTheHostSetting) {
  {
    HostZone host("Europe/Berlin");
    const UserZone system = UserZone::system_local();
    EXPECT_EQ(system.to_local(utc(2025, 5, 1, 10, 0)), local(2025, 5, 1, 12, 0));
    EXPECT_EQ(system.to_utc(local(2025, 3, 30, 2, 30)), std::nullopt);
    EXPECT_EQ(system.to_utc(local(2025, 10, 26, 2, 30)), utc(2025, 10, 26, 0, 30));
    EXPECT_EQ(system.abbreviation_at(utc(2025, 5, 1, 10, 0)), "CEST");
  }
  {
    HostZone host("Asia/Tokyo");
    EXPECT_EQ(UserZone::system_local().label(), "host zone (UTC+09:00)");
    EXPECT_EQ(UserZone::system_local().offset_text(), "+09:00");
  }
}

TEST(UserZone, OffsetTexts) {
  EXPECT_EQ(offset_text(hours(2)), "+02:00");
  EXPECT_EQ(offset_text(hours(-5)), "-05:00");
  EXPECT_EQ(offset_text(hours(5) + minutes(45)), "+05:45");
  EXPECT_EQ(offset_text(-(hours(3) + minutes(30))), "-03:30");
  EXPECT_EQ(offset_text(seconds(0)), "+00:00");
  EXPECT_EQ(offset_text(hours(14)), "+14:00");
  EXPECT_EQ(zone("Asia/Kolkata").offset_text(), "+05:30");
  EXPECT_EQ(zone("UTC").offset_text(), "+00:00");
}

TEST(UserZone, ReadingsAtKnownTransitions) {
  struct Case {
    const char* zone;
    UtcDateTime at;
    seconds offset;
    const char* abbrev;
  };
  const Case cases[] = {
      {"America/New_York", utc(2024, 3, 10, 6, 59, 59), -hours(5), "EST"},
      {"America/New_York", utc(2024, 3, 10, 7, 0), -hours(4), "EDT"},
      {"America/New_York", utc(2024, 11, 3, 5, 59, 59), -hours(4), "EDT"},
      {"America/New_York", utc(2024, 11, 3, 6, 0), -hours(5), "EST"},
      {"Europe/London", utc(2024, 3, 31, 0, 59, 59), seconds(0), "GMT"},
      {"Europe/London", utc(2024, 3, 31, 1, 0), hours(1), "BST"},
      {"Europe/London", utc(2024, 10, 27, 0, 59, 59), hours(1), "BST"},
      {"Europe/London", utc(2024, 10, 27, 1, 0), seconds(0), "GMT"},
      // Before standard time: the local mean time of the zone file.
      {"Europe/London", utc(1800, 1, 1, 0, 0), -seconds(75), "LMT"},
      // No daylight time since 1945, and none in the rule string.
      {"Asia/Kolkata", utc(1943, 1, 1, 0, 0), hours(6) + minutes(30), "+0630"},
      {"Asia/Kolkata", utc(2024, 6, 1, 0, 0), hours(5) + minutes(30), "IST"},
      {"Asia/Kolkata", utc(2200, 6, 1, 0, 0), hours(5) + minutes(30), "IST"},
      // Long past the listed transitions: the rule string.
      {"America/New_York", utc(2100, 3, 14, 6, 59, 59), -hours(5), "EST"},
      {"America/New_York", utc(2100, 3, 14, 7, 0), -hours(4), "EDT"},
      {"Europe/London", utc(2150, 3, 29, 0, 59, 59), seconds(0), "GMT"},
      {"Europe/London", utc(2150, 3, 29, 1, 0), hours(1), "BST"},
  };
  for (const auto& c : cases) {
    const UserZone z = zone(c.zone);
    const auto at = floor<seconds>(c.at).time_since_epoch().count();
    EXPECT_EQ(z.offset_at(c.at), c.offset) << c.zone << " at " << at;
    EXPECT_EQ(z.abbreviation_at(c.at), c.abbrev) << c.zone << " at " << at;
  }
}

TEST(UserZone, NamesOutsideTheZoneFolderOrOfNoZone) {
  const std::string names[] = {"/usr/share/zoneinfo/UTC", "../zoneinfo/UTC", "Etc/../UTC", "./UTC",
                               "Europe//London", "Europe/London/", "right/Europe/London", "posix/UTC",
                               "posixrules", "Factory", "iso3166.tab", "Europe", "Nowhere/Special",
                               std::string("UTC\0/../x", 9)};
  for (const std::string& name : names) {
    EXPECT_FALSE(UserZone::named(name)) << '"' << name << '"';
  }
  // A name gives the same zone each time; a link is a zone of its own name.
  EXPECT_EQ(*UserZone::named("Europe/London"), *UserZone::named("Europe/London"));
  EXPECT_NE(*UserZone::named("US/Pacific"), *UserZone::named("America/Los_Angeles"));
  EXPECT_EQ(UserZone::named("US/Pacific")->offset_at(utc(2025, 7, 1, 0, 0)), -hours(7));
}

TEST(UserZone, EveryListedTransitionMatchesTheCLibrary) {
  // The C library reads the same files: at each transition and the second
  // before it, named zones and the host zone set to that name agree.
  for (const char* name : {"Europe/London", "America/New_York", "Asia/Kolkata", "Pacific/Apia",
                           "Australia/Lord_Howe", "Europe/Dublin", "Africa/Casablanca", "America/Sao_Paulo"}) {
    const auto bytes = util::read_file(std::string("/usr/share/zoneinfo/") + name);
    ASSERT_TRUE(bytes) << name;
    const auto file = parse_tzif(*bytes);
    ASSERT_TRUE(file) << name;
    ASSERT_GT(file->transitions.size(), 5u) << name;
    HostZone host(name);
    const UserZone named = zone(name);
    const UserZone system = UserZone::system_local();
    int mismatches = 0;
    for (const std::int64_t t : file->transitions) {
      // The nanosecond clock reaches 1678 to 2261 only.
      if (t < -9'000'000'000 || t > 9'000'000'000) continue;
      for (const std::int64_t s : {t - 1, t}) {
        const UtcDateTime at{seconds(s)};
        if ((named.offset_at(at) != system.offset_at(at) || named.abbreviation_at(at) != system.abbreviation_at(at)) &&
            ++mismatches <= 3) {
          ADD_FAILURE() << name << " at " << s << ": " << named.offset_at(at).count() << " "
                        << named.abbreviation_at(at) << " vs " << system.offset_at(at).count() << " "
                        << system.abbreviation_at(at);
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
}

}  // namespace
}  // namespace orv::user_time
