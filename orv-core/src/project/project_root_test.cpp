// The three project-root rules.
#include "project/project_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace orv::project {
namespace {

namespace fs = std::filesystem;

// The working folder and the environment belong to the whole process, so each test starts from a
// known state. HOME points at a folder outside the temporary tree, so it does not stop a walk
// unless a test changes it.
class ProjectRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    unsetenv("ORV_PROJECT_PATH");
    setenv("HOME", "/nonexistent-home", 1);
  }
  void TearDown() override {
    // Leaves the temporary tree while it still exists, since tmp_ is destroyed only after
    // TearDown.
    fs::current_path(old_cwd_);
    unsetenv("ORV_PROJECT_PATH");
  }
  orv::testing::TempDir tmp_;
  // Initialised from tmp_, so tmp_ has to stay declared first.
  fs::path base_ = tmp_.path(), old_cwd_;
};

TEST_F(ProjectRoot, MarkersMakeARoot) {
  EXPECT_FALSE(is_project_root(""));
  EXPECT_FALSE(is_project_root(base_));
  for (const char* marker : {".orv", ".node"}) {
    fs::create_directories(base_ / marker);
    EXPECT_TRUE(is_project_root(base_)) << marker;
    // Each marker is removed again, so the next check rests on one marker alone.
    fs::remove_all(base_ / marker);
  }
  for (const char* marker : {"orv-core.exe", "orv-core", "orv-core.db"}) {
    std::ofstream(base_ / marker) << "";
    EXPECT_TRUE(is_project_root(base_)) << marker;
    fs::remove(base_ / marker);
  }
  std::ofstream(base_ / ".orv") << "a file, not a folder";
  EXPECT_FALSE(is_project_root(base_));
}

TEST_F(ProjectRoot, RunnerRule) {
  fs::current_path(base_);
  fs::path exe = base_ / "bin" / "orv-core";
  // The executable does not exist on disk: the rule works from its path and looks only for a
  // database beside it.
  EXPECT_EQ(*runner_project_root(exe), base_) << "no setting, no db beside the exe: working folder";

  fs::create_directories(base_ / "bin");
  std::ofstream(base_ / "bin" / "orv-core.db") << "";
  // The working folder is still base_, so this shows that the database beside the executable comes
  // first.
  EXPECT_EQ(*runner_project_root(exe), base_ / "bin");

  // Nothing under "proj" has been created, because this branch only takes the path apart.
  EXPECT_EQ(*runner_project_root(base_ / "proj" / "target" / "release" / "orv-core"), base_ / "proj");

  fs::create_directories(base_ / "named");
  setenv("ORV_PROJECT_PATH", (base_ / "named").c_str(), 1);
  EXPECT_EQ(*runner_project_root(exe), base_ / "named") << "no marker needed";
  setenv("ORV_PROJECT_PATH", "   ", 1);
  EXPECT_EQ(*runner_project_root(exe), base_ / "bin") << "blank is unset";
}

TEST_F(ProjectRoot, HandlerRuleWalksUpTwelveAncestors) {
  fs::create_directories(base_ / ".orv");
  fs::path deep = base_;
  // Puts `deep` twelve levels below base_, which makes base_ the thirteenth and last folder the
  // walk examines.
  for (int i = 0; i < 12; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep / "d12");
  fs::current_path(deep);
  EXPECT_EQ(resolve_project_root(), base_);
  // One level deeper, base_ would be the fourteenth folder, so the walk ends without a match and
  // the starting folder comes back.
  fs::current_path(deep / "d12");
  EXPECT_EQ(resolve_project_root(), deep / "d12") << "13 levels below: the walk gives up";
}

TEST_F(ProjectRoot, HandlerRuleStopsAtHome) {
  fs::create_directories(base_ / ".orv");
  fs::create_directories(base_ / "home" / "work");
  setenv("HOME", (base_ / "home").c_str(), 1);
  fs::current_path(base_ / "home" / "work");
  // The marker lies above the home folder. The walk goes from "work" to "home", stops there and
  // falls back to "work".
  EXPECT_EQ(resolve_project_root(), base_ / "home" / "work");
}

TEST_F(ProjectRoot, HandlerRuleHonoursANamedFolderAndIgnoresAFile) {
  fs::create_directories(base_ / "empty");
  setenv("ORV_PROJECT_PATH", (base_ / "empty").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_project_root(), base_ / "empty");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("has no orv markers yet"), std::string::npos);

  std::ofstream(base_ / "file") << "";
  fs::create_directories(base_ / "proj" / ".orv");
  // The working folder carries a marker, so the search that follows the ignored setting ends at
  // its first folder.
  fs::current_path(base_ / "proj");
  setenv("ORV_PROJECT_PATH", (base_ / "file").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_project_root(), base_ / "proj");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not a directory — ignoring it"), std::string::npos);
}

TEST_F(ProjectRoot, InstallRulePrefersAnInstallLikeWorkingFolder) {
  fs::create_directories(base_ / "MCP-servers");
  fs::create_directories(base_ / ".orv");
  fs::current_path(base_);
  EXPECT_EQ(resolve_install_root(), base_);
}

}  // namespace
}  // namespace orv::project
