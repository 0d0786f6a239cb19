// Choosing the person's zone from its sources, and the one-minute cache.
#include "user_time/zone_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orv::user_time {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Tests the zone choice at three levels: choose_zone on plain strings, ZoneCache on fake sources,
// and the process's own sources on a real SQLite file. The cache tests pass invented time points
// to get(), so an age of 59 or 60 seconds is exact without waiting, and read counts tell a cached
// answer from a refresh. Zones compare by the entry they point at, which works because a name
// gives the same entry for the whole process.
UserZone named(const char* name) { return UserZone::named(name).value_or(UserZone::system_local()); }

struct ChoiceCase {
  std::optional<const char*> orv_tz;
  std::optional<const char*> setting;
  UserZone want;
  std::optional<std::string> notice;
};

TEST(ChooseZone, OrvTzThenSettingThenSystem) {
  const std::string dash = "\xE2\x80\x94";
  // Trimming comes before both the lookup and the notice, so the row with the quote and backslash
  // expects its outer blanks gone and those two characters escaped.
  const ChoiceCase cases[] = {
      {" Europe/Berlin\t", std::nullopt, named("Europe/Berlin"), std::nullopt},
      {"europe/berlin", std::nullopt, UserZone::system_local(),
       "[user_time] ORV_TZ=\"europe/berlin\" is not an IANA zone " + dash + " falling back"},
      {"+02:00", "America/New_York", named("America/New_York"),
       "[user_time] ORV_TZ=\"+02:00\" is not an IANA zone " + dash + " falling back"},
      {" bad\"zone\\\n ", std::nullopt, UserZone::system_local(),
       "[user_time] ORV_TZ=\"bad\\\"zone\\\\\" is not an IANA zone " + dash + " falling back"},
      {std::nullopt, "America/New_York", named("America/New_York"), std::nullopt},
      {"Asia/Tokyo", "America/New_York", named("Asia/Tokyo"), std::nullopt},
      {"   ", "America/New_York", named("America/New_York"), std::nullopt},
      {"", std::nullopt, UserZone::system_local(), std::nullopt},
      {std::nullopt, " Asia/Tokyo\n", named("Asia/Tokyo"), std::nullopt},
      {std::nullopt, "Not/AZone", UserZone::system_local(), std::nullopt},
      {std::nullopt, "", UserZone::system_local(), std::nullopt},
      {std::nullopt, std::nullopt, UserZone::system_local(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Keeps an unset value distinct from an empty string, since the table has rows for both.
    const auto to_view = [](std::optional<const char*> v) {
      return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };
    const ZoneChoice got = choose_zone(to_view(c.orv_tz), to_view(c.setting));
    EXPECT_EQ(got.zone, c.want) << c.orv_tz.value_or("(unset)") << " / " << c.setting.value_or("(unset)");
    EXPECT_EQ(got.notice, c.notice) << c.orv_tz.value_or("(unset)");
  }
}

// Sources whose values and read counts the test controls.
struct FakeSources {
  std::optional<std::string> orv_tz;
  std::optional<std::string> setting;
  std::atomic<int> orv_tz_reads{0}, setting_reads{0};
  std::vector<std::string> notices;

  // The functions hold a pointer to this object, so it must outlive the cache that uses them;
  // tests can change the values between calls to get().
  ZoneSources sources() {
    return {[this] {
              ++orv_tz_reads;
              return orv_tz;
            },
            [this] {
              ++setting_reads;
              return setting;
            },
            [this](std::string_view line) { notices.emplace_back(line); }};
  }
};

TEST(ZoneCache, KeepsTheZoneForAMinute) {
  FakeSources fake;
  fake.orv_tz = "Europe/Berlin";
  fake.setting = "America/New_York";
  ZoneCache cache(fake.sources());
  // The starting point is arbitrary, as get() only looks at differences between time points.
  const auto t0 = steady_clock::time_point{} + hours(1);

  EXPECT_EQ(cache.get(t0), named("Europe/Berlin"));
  EXPECT_EQ(fake.orv_tz_reads, 1);
  EXPECT_EQ(fake.setting_reads, 1);  // both sources are read, even when ORV_TZ decides

  fake.orv_tz = "Asia/Tokyo";
  // The source already says Tokyo, but a slot 59 seconds old is still served and nothing is read.
  EXPECT_EQ(cache.get(t0 + seconds(59)), named("Europe/Berlin"));
  EXPECT_EQ(fake.orv_tz_reads, 1);

  // At exactly 60 seconds the slot no longer counts as younger than the lifetime, so both sources
  // are read again.
  EXPECT_EQ(cache.get(t0 + seconds(60)), named("Asia/Tokyo"));
  EXPECT_EQ(fake.orv_tz_reads, 2);
  EXPECT_EQ(fake.setting_reads, 2);

  // The lifetime counts from the last refresh.
  fake.orv_tz.reset();
  // The refresh at 60 seconds restarted the clock: at 119 the slot is 59 seconds old, at 120 it is
  // 60, and only then does the missing ORV_TZ let the setting decide.
  EXPECT_EQ(cache.get(t0 + seconds(119)), named("Asia/Tokyo"));
  EXPECT_EQ(cache.get(t0 + seconds(120)), named("America/New_York"));
}

TEST(ZoneCache, NoticeOncePerRefresh) {
  FakeSources fake;
  fake.orv_tz = "Mars/Base";
  ZoneCache cache(fake.sources());
  const auto t0 = steady_clock::time_point{} + hours(1);
  // Five calls within four seconds share the first refresh, so the bad name is reported once.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cache.get(t0 + seconds(i)), UserZone::system_local());
  ASSERT_EQ(fake.notices.size(), 1u);
  EXPECT_EQ(fake.notices[0],
            "[user_time] ORV_TZ=\"Mars/Base\" is not an IANA zone \xE2\x80\x94 falling back");
  // The cache does not remember what it has reported; an unchanged bad name is reported again by
  // the next refresh.
  cache.get(t0 + seconds(61));
  EXPECT_EQ(fake.notices.size(), 2u);
}

// ORV_TZ names a valid zone here, yet the system zone comes back: the setting is read before the
// choice is made, so its exception discards the whole refresh.
TEST(ZoneCache, AFailedRefreshBreaksTheCacheForGood) {
  FakeSources fake;
  fake.orv_tz = "Europe/Berlin";
  int setting_calls = 0;
  ZoneSources sources = fake.sources();
  sources.setting = [&]() -> std::optional<std::string> {
    ++setting_calls;
    throw std::runtime_error("disk on fire");
  };
  ZoneCache cache(std::move(sources));
  const auto t0 = steady_clock::time_point{} + hours(1);
  EXPECT_EQ(cache.get(t0), UserZone::system_local());
  // Five minutes and five hours are both far past the lifetime, so a cache that retried would
  // raise the counts checked below.
  EXPECT_EQ(cache.get(t0 + minutes(5)), UserZone::system_local());
  EXPECT_EQ(cache.get(t0 + hours(5)), UserZone::system_local());
  EXPECT_EQ(setting_calls, 1);
  EXPECT_EQ(fake.orv_tz_reads, 1);
}

TEST(ZoneCache, CallersDuringARefreshWaitForIt) {
  std::atomic<int> reads{0};
  ZoneSources sources;
  sources.orv_tz = [&]() -> std::optional<std::string> {
    ++reads;
    // Holds the refresh open, with the cache's lock taken, long enough for the other threads to
    // arrive.
    std::this_thread::sleep_for(milliseconds(100));
    return "Asia/Tokyo";
  };
  // The setting and notice functions are left empty; get() tests each before calling it and takes
  // a missing setting source as no value.
  ZoneCache cache(std::move(sources));
  const auto t0 = steady_clock::time_point{} + hours(1);
  std::vector<std::thread> threads;
  std::vector<std::optional<UserZone>> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop moves on, and each thread writes its own
    // element of a vector that is already full size.
    threads.emplace_back([&, i] { got[i] = cache.get(t0); });
  }
  for (auto& t : threads) t.join();
  // The threads that waited find a slot of age zero, as all pass the same time, and return it
  // without reading.
  EXPECT_EQ(reads, 1);
  for (const auto& z : got) EXPECT_EQ(z, named("Asia/Tokyo"));
}

// The process's own sources, against a real gateway database.
class ProcessSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite creates a missing database file but not its folders.
    fs::create_directories(root_ / "MCP-servers" / "orv-console");
    fs::create_directories(root_ / "home");
    // Clearing these keeps the host's own settings out of the result; a variable that was unset is
    // saved as nullopt, so TearDown removes it instead of setting it to an empty string.
    for (const char* name : {"ORV_TZ", "ORV_MEMORY_ROOT", "ORV_PROJECT_PATH", "HOME"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      else saved_[name] = std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("ORV_MEMORY_ROOT", root_.c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  void write_setting(const char* value) {
    const fs::path db = root_ / "MCP-servers" / "orv-console" / "gateway.db";
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    const std::string sql =
        std::string("CREATE TABLE IF NOT EXISTS gateway_settings (key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT OR REPLACE INTO gateway_settings VALUES ('user.timezone', '") +
        value + "');";
    // A failed statement is recorded without leaving the function, so the connection is still
    // closed.
    EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(conn);
  }

  // A new cache has an empty slot, so each call reads the sources; one shared cache would hide
  // changes for a minute. The returned zone outlives the cache because it points at process-wide
  // data.
  UserZone fresh() { return ZoneCache(process_zone_sources()).get(steady_clock::now()); }

  orv::testing::TempDir tmp_;
  // Initialized from tmp_, which must therefore be declared first.
  fs::path root_ = tmp_.path();
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ProcessSources, ReadsTheGatewaySettingAndOrvTz) {
  EXPECT_EQ(fresh(), UserZone::system_local());  // no database yet

  write_setting("America/New_York");
  EXPECT_EQ(fresh(), named("America/New_York"));

  ::setenv("ORV_TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(fresh(), named("Asia/Tokyo"));

  ::setenv("ORV_TZ", "  ", 1);
  EXPECT_EQ(fresh(), named("America/New_York"));

  ::unsetenv("ORV_TZ");
  write_setting("not a zone");
  EXPECT_EQ(fresh(), UserZone::system_local());
}

}  // namespace
}  // namespace orv::user_time
