// The archive of old daily logs: which names and dates move, where to, the
// summary line, and that an existing target is never overwritten.
#include "memory_flush/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/memory_workspace.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;

class ArchiveTest : public orv::testing::MemoryWorkspaceTest {
 protected:
  void SetUp() override {
    MemoryWorkspaceTest::SetUp();
    env_.set("DEBUG", nullptr);
  }
  fs::path mem() const { return ws_ / "memory"; }
  void log(const std::string& name, const std::string& text = "- x\n") const {
    tmp_.write(fs::path("ws/memory") / name, text);
  }
  // Runs the pass; its standard output goes to `out`.
  Result<std::size_t> run(std::string* out = nullptr) const {
    ::testing::internal::CaptureStdout();
    auto moved = archive_daily_logs();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return moved;
  }

};

TEST_F(ArchiveTest, MovesLogsOlderThanThirtyDaysIntoYearAndMonthFolders) {
  const std::string day30 = user_time::date_days_ago(30) + ".md";
  const std::string day31 = user_time::date_days_ago(31) + ".md";
  log(day30);
  log(day31, "thirty-one\n");
  log("2020-01-15.md");
  log("2020-02-15.md");
  log("2020-01-15-notes.md");  // longer than a date name
  log("2020-13-01.md");        // no such month
  log("2020-02-30.md");        // no such day
  log("notes.md");
  log("2020-01-1x.md");
  fs::create_directories(mem() / "archive");

  std::string out;
  auto moved = run(&out);
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_EQ(*moved, 3u);
  EXPECT_EQ(out,
            "Moved 3 daily memory file(s) to archive/ (>30 days old); chunks remain searchable\n");
  const fs::path dest31 = mem() / "archive" / day31.substr(0, 4) / day31.substr(5, 2) / day31;
  EXPECT_EQ(orv::testing::read_file(dest31), "thirty-one\n");
  EXPECT_TRUE(fs::exists(mem() / "archive/2020/01/2020-01-15.md"));
  EXPECT_TRUE(fs::exists(mem() / "archive/2020/02/2020-02-15.md"));
  for (const auto& kept :
       {day30, std::string("2020-01-15-notes.md"), std::string("2020-13-01.md"),
        std::string("2020-02-30.md"), std::string("notes.md"), std::string("2020-01-1x.md")})
    EXPECT_TRUE(fs::exists(mem() / kept)) << kept;
  EXPECT_FALSE(fs::exists(mem() / day31));

  // A second run finds nothing to move and says nothing.
  moved = run(&out);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0u);
  EXPECT_EQ(out, "");
}

TEST_F(ArchiveTest, AnExistingTargetIsNeverOverwritten) {
  tmp_.write("ws/memory/archive/2020/01/2020-01-15.md", "archived earlier\n");
  log("2020-01-15.md", "still here\n");
  log("2020-01-16.md");
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  std::string out;
  auto moved = run(&out);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_EQ(*moved, 1u);
  EXPECT_EQ(orv::testing::read_file(mem() / "archive/2020/01/2020-01-15.md"), "archived earlier\n");
  EXPECT_EQ(orv::testing::read_file(mem() / "2020-01-15.md"), "still here\n");
  EXPECT_TRUE(fs::exists(mem() / "archive/2020/01/2020-01-16.md"));
  EXPECT_NE(err.find("[archive] kept 2020-01-15.md: " +
                     (mem() / "archive/2020/01/2020-01-15.md").string() + " already exists\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[archive] moved 2020-01-16.md → " +
                     (mem() / "archive/2020/01/2020-01-16.md").string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(out,
            "Moved 1 daily memory file(s) to archive/ (>30 days old); chunks remain searchable\n");
}

TEST_F(ArchiveTest, MissingMemoryFolderMovesNothingAndABlockedFolderIsAnError) {
  auto moved = run();
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0u);

  // A file where the year folder should go: the pass fails, and the move
  // that came first in the listing (if any) stays.
  log("2020-01-15.md");
  tmp_.write("ws/memory/archive/2020", "not a folder");
  std::string out;
  moved = run(&out);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "create " + (mem() / "archive/2020/01").string());
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::exists(mem() / "2020-01-15.md"));
}

}  // namespace
}  // namespace orv::memory_flush
