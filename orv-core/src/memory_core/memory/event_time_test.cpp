// Event times from file names in a fixed local zone, and the fall-back to
// the file's modification time.
#include "memory/event_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/temp_dir.h"

namespace orv::memory::event_time {
namespace {

using namespace std::chrono;

// Sets TZ for one test and puts the old value back.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

constexpr const char* kFileTime = "2020-05-06 07:08:09";

void stamp(const std::filesystem::path& file) {
  std::filesystem::last_write_time(
      file, file_clock::from_sys(sys_days{2020y / 5 / 6} + 7h + 8min + 9s + 500ms));
}

TEST(EventTime, NamesGiveLocalMidnightElseFileTime) {
  const LocalZone zone("<+02>-2");
  const testing::TempDir root;
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"memory/2026-04-19.md", "2026-04-18 22:00:00"},
      {"memory/imports/x/extracted-2026-04-19-abc.json", "2026-04-18 22:00:00"},
      {"memory/2026-04-19-standup.md", "2026-04-18 22:00:00"},
      {"memory/2026-04-notes.md", "2026-03-31 22:00:00"},
      {"memory/2026-04.md", "2026-03-31 22:00:00"},
      {"memory/2026-04-1x.md", "2026-03-31 22:00:00"},  // bad day: the month form
      {"memory/1970-01-01.md", "1969-12-31 22:00:00"},
      {"memory/2999-12-31.md", "2999-12-30 22:00:00"},
      {"memory/extracted-2026.md", kFileTime},
      {"memory/2026-02-30.md", kFileTime},  // no such date, and not the month form
      {"memory/1969-12-31.md", kFileTime},
      {"memory/3000-01-01.md", kFileTime},
      {"memory/2026-13-01.md", kFileTime},
      {"memory/2026_04-19.md", kFileTime},  // byte 4 is not "-": no month form either
      {"memory/notes.md", kFileTime},
      {"memory/.hidden", kFileTime},
      {"memory/gone.md", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.path != "memory/gone.md") stamp(root.write(c.path, "x"));
  }
  for (const auto& c : cases) EXPECT_EQ(event_time_for_path(root.path(), c.path), c.expected) << c.path;
}

TEST(EventTime, ScanKeysNameTheFileItself) {
  const LocalZone zone("<+02>-2");
  const testing::TempDir root;
  const testing::TempDir elsewhere;
  const auto file = elsewhere.write("ideas.md", "x");
  stamp(file);
  EXPECT_EQ(event_time_for_path(root.path(), "scan:" + file.string()), kFileTime);
  // Joined to the root it would not exist.
  EXPECT_EQ(event_time_for_path(root.path(), "scan:ideas.md"), std::nullopt);
}

TEST(EventTime, ClockChangesAtMidnight) {
  // UTC+2, daylight time UTC+3 from the last Sunday of March at 00:00 to the
  // last Sunday of October at 01:00: 2026-03-29 has no midnight and
  // 2026-10-25 has two.
  const LocalZone zone("AAA-2BBB,M3.5.0/0,M10.5.0/1");
  EXPECT_EQ(local_midnight_utc(2026, 3, 29), std::nullopt);
  EXPECT_EQ(local_midnight_utc(2026, 3, 28), "2026-03-27 22:00:00");
  EXPECT_EQ(local_midnight_utc(2026, 7, 1), "2026-06-30 21:00:00");
  EXPECT_EQ(local_midnight_utc(2026, 10, 25), "2026-10-24 21:00:00");

  const testing::TempDir root;
  stamp(root.write("memory/2026-03-29.md", "x"));
  EXPECT_EQ(event_time_for_path(root.path(), "memory/2026-03-29.md"), kFileTime);
}

TEST(EventTime, LocalMidnightRefusesDatesThatDoNotExist) {
  const LocalZone zone("UTC0");
  EXPECT_EQ(local_midnight_utc(2024, 2, 29), "2024-02-29 00:00:00");
  for (const auto& [y, m, d] : {std::tuple{2026, 2, 29}, {2026, 4, 31}, {2026, 13, 1}, {2026, 0, 1},
                                {2026, 1, 0}}) {
    EXPECT_EQ(local_midnight_utc(y, m, d), std::nullopt) << y << "-" << m << "-" << d;
  }
}

TEST(EventTime, FormatCoversTheWholeRange) {
  EXPECT_EQ(format_utc(sys_seconds{}), "1970-01-01 00:00:00");
  EXPECT_EQ(format_utc(sys_days{1969y / 12 / 31} + 22h), "1969-12-31 22:00:00");
  EXPECT_EQ(format_utc(sys_days{2999y / 12 / 31} + 23h + 59min + 59s), "2999-12-31 23:59:59");
}

}  // namespace
}  // namespace orv::memory::event_time
