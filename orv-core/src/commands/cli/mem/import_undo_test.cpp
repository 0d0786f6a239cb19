/*
 * Builds one small tree in a temporary folder and checks the count from five starting points in
 * it. Three files at different depths give 3 from the top and 2 from `vault`, while nested empty
 * folders, a missing path and a plain file give 0.
 */
#include "cli/mem/import_undo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {
namespace fs = std::filesystem;

TEST(CountFilesRecursive, CountsEveryLevelButNotFolders) {
  orv::testing::TempDir dir;
  dir.write("a.md", "x");
  dir.write("vault/b.md", "x");
  dir.write("vault/deep/er/c.md", "x");
  fs::create_directories(dir.path() / "empty/too");
  EXPECT_EQ(count_files_recursive(dir.path()), 3u);
  EXPECT_EQ(count_files_recursive(dir.path() / "vault"), 2u);
  EXPECT_EQ(count_files_recursive(dir.path() / "empty"), 0u);
  EXPECT_EQ(count_files_recursive(dir.path() / "missing"), 0u);
  EXPECT_EQ(count_files_recursive(dir.path() / "a.md"), 0u);  // not a folder
}

}  // namespace
}  // namespace orv::cli::mem
