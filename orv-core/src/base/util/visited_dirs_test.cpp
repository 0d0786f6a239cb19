// Entering no folder twice: the same folder by its own path, through a link,
// and through a link cycle, on real folders.
#include "util/visited_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::util {
namespace {
namespace fs = std::filesystem;

TEST(VisitedDirs, EachFolderOnceHoweverReached) {
  orv::testing::TempDir dir;
  const fs::path a = dir.path() / "a";
  fs::create_directories(a / "b");
  fs::create_directory_symlink(a, a / "b" / "up");           // a cycle
  fs::create_directory_symlink(a / "b", dir.path() / "to-b");  // a second name for b

  VisitedDirs seen;
  EXPECT_TRUE(seen.first_visit(dir.path() / "to-b"));  // first reached through a link
  EXPECT_FALSE(seen.first_visit(a / "b"));
  EXPECT_FALSE(seen.first_visit(a / "b" / "."));
  EXPECT_TRUE(seen.first_visit(a));
  EXPECT_FALSE(seen.first_visit(a / "b" / "up"));
  EXPECT_FALSE(seen.first_visit(a / "b" / "up" / "b" / "up"));
  EXPECT_FALSE(seen.first_visit(a));

  // What cannot be examined is never entered, and not remembered as seen.
  EXPECT_FALSE(seen.first_visit(dir.path() / "missing"));
  fs::create_directory(dir.path() / "missing");
  EXPECT_TRUE(seen.first_visit(dir.path() / "missing"));

  // Another walk starts afresh.
  VisitedDirs other;
  EXPECT_TRUE(other.first_visit(a));
}

}  // namespace
}  // namespace orv::util
