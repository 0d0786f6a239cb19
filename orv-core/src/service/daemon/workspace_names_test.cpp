// The memory page's one name in a real workspace folder.
#include "daemon/workspace_names.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using orv::testing::read_file;
using orv::testing::TempDir;

TEST(WorkspaceMemoryName, OnlyTheExactLowerCaseNameIsRenamed) {
  struct Case {
    std::vector<std::string> before;
    bool renamed;
    std::vector<std::string> after;
  };
  // Covers a rename beside an unrelated file, a mixed-case name left alone, both names together,
  // the finished state and an empty folder. The third case needs a file system that tells case
  // apart, or the two names would be one file.
  const Case cases[] = {
      {{"memory.md", "TOOLS.md"}, true, {"MEMORY.md", "TOOLS.md"}},
      {{"Memory.md"}, false, {"Memory.md"}},
      {{"memory.md", "MEMORY.md"}, false, {"MEMORY.md", "memory.md"}},
      {{"MEMORY.md"}, false, {"MEMORY.md"}},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.before) dir.write(name, name);
    auto renamed = rename_workspace_memory_md(dir.path());
    ASSERT_TRUE(renamed) << renamed.error().chain();
    EXPECT_EQ(*renamed, c.renamed);
    EXPECT_EQ(dir.listing(), c.after);
  }
}

TEST(WorkspaceMemoryName, TheRenameKeepsTheTextAndHappensOnce) {
  TempDir dir;
  dir.write("memory.md", "# page\n");
  // Comparing the Result with `true` checks both that the call succeeded and that it renamed.
  EXPECT_EQ(rename_workspace_memory_md(dir.path()), true);
  EXPECT_EQ(read_file(dir.path() / "MEMORY.md"), "# page\n");
  // The second call finds only the new name, so running it at each start is harmless.
  EXPECT_EQ(rename_workspace_memory_md(dir.path()), false);
}

// A missing folder is an error from the listing, not the "nothing to do" answer that an empty
// folder gets.
TEST(WorkspaceMemoryName, AMissingFolderIsAnError) {
  TempDir dir;
  auto missing = rename_workspace_memory_md(dir.path() / "workspace");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace orv::daemon
