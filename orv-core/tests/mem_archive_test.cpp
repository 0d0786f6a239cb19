// End-to-end `orv-core mem archive`: old daily logs of the project's
// workspace move under memory/archive/, by the person's time zone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/orv_binary.h"
#include "user_time/user_time.h"
#include "user_time/zone.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

// The date `days` before today on the clock of the zone named `zone`.
std::string days_before(const char* zone, int days) {
  const auto tz = user_time::UserZone::named(zone);
  EXPECT_TRUE(tz) << zone;
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return user_time::date_days_ago(tz->to_local(now), days);
}

TEST(MemArchive, MovesOldLogsAndReportsTheCount) {
  TempDir dir;
  const fs::path mem = dir.path() / ".orv" / "workspace" / "memory";
  dir.write(".orv/workspace/memory/2020-01-15.md", "- old\n");
  dir.write(".orv/workspace/memory/notes.md", "- mine\n");
  RunOptions o = in_project(dir.path());
  o.env.push_back({"ORV_TZ", "UTC"});
  RunResult run = run_orv({"mem", "archive"}, o);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Moved 1 daily memory file(s) to archive/ (>30 days old); chunks remain searchable\n");
  EXPECT_EQ(read_file(mem / "archive" / "2020" / "01" / "2020-01-15.md"), "- old\n");
  EXPECT_TRUE(fs::exists(mem / "notes.md"));

  run = run_orv({"mem", "archive"}, o);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

// Kiritimati (UTC+14) and UTC-12 are 26 hours apart, so their dates always
// differ: a log 31 days old on the eastern clock is only 30 days old (or
// less) on the western one.
TEST(MemArchive, CutOffFollowsThePersonsTimeZone) {
  const std::string name = days_before("Pacific/Kiritimati", 31) + ".md";
  for (const auto& [zone, moves] :
       {std::pair{"Etc/GMT+12", false}, std::pair{"Pacific/Kiritimati", true}}) {
    TempDir dir;
    dir.write(fs::path(".orv/workspace/memory") / name, "- x\n");
    RunOptions o = in_project(dir.path());
    o.env.push_back({"ORV_TZ", zone});
    const RunResult run = run_orv({"mem", "archive"}, o);
    EXPECT_EQ(run.code, 0) << run.err;
    const fs::path mem = dir.path() / ".orv" / "workspace" / "memory";
    EXPECT_EQ(fs::exists(mem / name), !moves) << zone;
    EXPECT_EQ(fs::exists(mem / "archive" / name.substr(0, 4) / name.substr(5, 2) / name), moves)
        << zone;
  }
}

}  // namespace
}  // namespace orv::testing
