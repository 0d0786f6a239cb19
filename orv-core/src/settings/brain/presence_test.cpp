// Presence from real folders: repository name, branch from HEAD, linked
// worktrees, detached heads and folders outside any repository.
#include "brain/presence.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::brain {
namespace {

namespace fs = std::filesystem;

TEST(Presence, ProjectIsTheRepositoryFolderAndBranchComesFromHead) {
  testing::TempDir dir;
  dir.write("shop/.git/HEAD", "ref: refs/heads/feature/cart\n");
  const fs::path cwd = dir.path() / "shop" / "src" / "api";
  fs::create_directories(cwd);

  const auto presence = Presence::detect(cwd);
  ASSERT_TRUE(presence) << presence.error().message();
  EXPECT_EQ(presence->cwd, util::path_text(cwd));
  EXPECT_EQ(presence->project_name, "shop");
  EXPECT_EQ(presence->git_branch, "feature/cart");
  EXPECT_EQ(presence->activity_type, std::nullopt);
}

TEST(Presence, LinkedWorktreeFileAndDetachedHead) {
  testing::TempDir dir;
  dir.write("main/.git/worktrees/wt/HEAD", "ref: refs/heads/topic\r\n");
  dir.write("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  const auto linked = Presence::detect(dir.path() / "wt");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->project_name, "wt");
  EXPECT_EQ(linked->git_branch, "topic");

  dir.write("detached/.git/HEAD", "3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6d7e8f901\n");
  const auto detached = Presence::detect(dir.path() / "detached");
  ASSERT_TRUE(detached);
  EXPECT_EQ(detached->project_name, "detached");
  EXPECT_EQ(detached->git_branch, std::nullopt);
}

TEST(Presence, OutsideARepositoryTheFolderNamesTheProject) {
  testing::TempDir dir;
  const fs::path cwd = dir.path() / "notes";
  fs::create_directories(cwd);
  const auto presence = Presence::detect(cwd);
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->project_name, "notes");
  EXPECT_EQ(presence->git_branch, std::nullopt);
}

TEST(Presence, FailsForAMissingFolderOrAFile) {
  testing::TempDir dir;
  const fs::path file = dir.write("plain.txt", "x");
  for (const fs::path& p : {dir.path() / "missing", file, fs::path()}) {
    const auto presence = Presence::detect(p);
    ASSERT_FALSE(presence) << p;
    EXPECT_NE(presence.error().message().find("is not a folder"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv::brain
