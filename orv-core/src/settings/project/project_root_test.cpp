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

// Runs the look-ups against real folder trees under a temporary folder, steering the rule through
// three process-wide inputs: the working folder, ORV_PROJECT_PATH and HOME. The fixture sets these
// up afresh around each test, and captured standard error shows which warnings were printed. A
// settled root cannot be unset, so the one test that settles it does so in a child process, and
// the others still see the rule applied afresh.
class ProjectRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    unsetenv("ORV_PROJECT_PATH");
    // A home that does not exist keeps the walk's stop at HOME out of the way. TearDown does not
    // put HOME back; this line resets it before each test, so the folder set by
    // HandlerRuleStopsAtHome does not reach the next one.
    setenv("HOME", "/nonexistent-home", 1);
  }
  void TearDown() override {
    // Leaves the temporary tree before tmp_ is destroyed, which happens only after TearDown.
    fs::current_path(old_cwd_);
    unsetenv("ORV_PROJECT_PATH");
  }
  orv::testing::TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ has to stay above base_, which is built
  // from it.
  fs::path base_ = tmp_.path(), old_cwd_;
};

TEST_F(ProjectRoot, MarkersMakeARoot) {
  EXPECT_FALSE(is_project_root(""));
  EXPECT_FALSE(is_project_root(base_));
  // Each marker is made alone and removed again, so each true result rests on that one marker.
  for (const char* marker : {".orv", ".node"}) {
    fs::create_directories(base_ / marker);
    EXPECT_TRUE(is_project_root(base_)) << marker;
    fs::remove_all(base_ / marker);
  }
  for (const char* marker : {"orv-core.exe", "orv-core.db"}) {
    std::ofstream(base_ / marker) << "";
    EXPECT_TRUE(is_project_root(base_)) << marker;
    fs::remove(base_ / marker);
  }
  // Every build folder holds the program: it marks nothing.
  std::ofstream(base_ / "orv-core") << "";
  EXPECT_FALSE(is_project_root(base_));
  fs::remove(base_ / "orv-core");
  std::ofstream(base_ / ".orv") << "a file, not a folder";
  EXPECT_FALSE(is_project_root(base_));
}

// The start-up look-up is the walking rule: a project is found from any
// folder below it, and a program's folder counts only as an install.
TEST_F(ProjectRoot, RunnerRule) {
  // proj and bin are siblings, so a walk up from deep passes src and reaches proj but never meets
  // bin. A result of bin can therefore come only from the program path.
  const fs::path proj = base_ / "proj", deep = proj / "src" / "deep", bin = base_ / "bin";
  fs::create_directories(deep);
  fs::create_directories(bin);
  std::ofstream(proj / "orv-core.db") << "";
  std::ofstream(bin / "orv-core") << "";
  const fs::path exe = bin / "orv-core";
  fs::current_path(deep);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(*runner_project_root(exe), proj) << "found two folders up, past the build folder";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  for (const char* install : {"orv-core.db", ".orv"}) {
    // The two install markers differ in kind: `.orv` counts only as a folder, while `orv-core.db`
    // is made as a file. remove_all clears either.
    if (std::string(install) == ".orv")
      fs::create_directories(bin / install);
    else
      std::ofstream(bin / install) << "";
    EXPECT_EQ(*runner_project_root(exe), bin) << "an install: " << install;
    fs::remove_all(bin / install);
  }
  // `.node` is enough for is_project_root, but the test for the program's folder is narrower, so
  // the walk still decides. The folder stays in place for the checks that follow.
  fs::create_directories(bin / ".node");
  EXPECT_EQ(*runner_project_root(exe), proj) << "a bundled runtime alone makes no install";

  fs::create_directories(base_ / "named");
  setenv("ORV_PROJECT_PATH", (base_ / "named").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(*runner_project_root(exe), base_ / "named") << "no marker needed";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "named on purpose: taken silently";
  setenv("ORV_PROJECT_PATH", "   ", 1);
  EXPECT_EQ(*runner_project_root(exe), proj) << "blank is unset";

  // A setting that names a file is dropped with a warning and the search goes on as if it were
  // unset: the working folder is still deep, so proj is found again.
  std::ofstream(base_ / "file") << "";
  setenv("ORV_PROJECT_PATH", (base_ / "file").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(*runner_project_root(exe), proj);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not a directory — ignoring it"), std::string::npos);
  unsetenv("ORV_PROJECT_PATH");

  // loose lies outside proj and has no marked folder above it in the tree, and bin is no install,
  // so only the working folder is left.
  fs::create_directories(base_ / "loose");
  fs::current_path(base_ / "loose");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(*runner_project_root(exe), base_ / "loose");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "[project-root] falling back to the working directory (" + (base_ / "loose").string() + ")"),
            std::string::npos);
}

// Once the run has settled its root, every look-up in the process gives it,
// whatever the environment says afterwards (a project's .env loaded later).
TEST_F(ProjectRoot, TheSettledRootHoldsForTheWholeProcess) {
  fs::create_directories(base_ / "a" / ".orv");
  fs::create_directories(base_ / "b" / ".orv");
  fs::current_path(base_ / "a");
  // The block runs in a child process, so the settled cell is filled only there. Without the first
  // settle call, the setting would lead to b; the second call checks that a later root does not
  // replace the first. The comparison travels back as the exit code, 0 for a.
  EXPECT_EXIT(
      {
        settle_run_root(Root{base_ / "a"});
        setenv("ORV_PROJECT_PATH", (base_ / "b").c_str(), 1);
        settle_run_root(Root{base_ / "b"});
        std::_Exit(resolve_project_root() == base_ / "a" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProjectRoot, HandlerRuleWalksUpTwelveAncestors) {
  fs::create_directories(base_ / ".orv");
  fs::path deep = base_;
  // Adds d0 to d11, which puts deep 12 levels below base_. From there base_ is the twelfth
  // ancestor and is still reached; from d12 it would be the thirteenth.
  for (int i = 0; i < 12; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep / "d12");
  fs::current_path(deep);
  EXPECT_EQ(resolve_project_root(), base_);
  fs::current_path(deep / "d12");
  EXPECT_EQ(resolve_project_root(), deep / "d12") << "13 levels below: the walk gives up";
}

TEST_F(ProjectRoot, HandlerRuleStopsAtHome) {
  fs::create_directories(base_ / ".orv");
  fs::create_directories(base_ / "home" / "work");
  // The marker sits in base_, two folders above work, and would be found if the walk went past
  // home. It stops there, so the answer falls back to the working folder.
  setenv("HOME", (base_ / "home").c_str(), 1);
  fs::current_path(base_ / "home" / "work");
  EXPECT_EQ(resolve_project_root(), base_ / "home" / "work");
}

TEST_F(ProjectRoot, HandlerRuleHonoursANamedFolderAndIgnoresAFile) {
  fs::create_directories(base_ / "empty");
  setenv("ORV_PROJECT_PATH", (base_ / "empty").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // runner_project_root takes the same kind of unmarked folder silently; this look-up takes it too
  // but prints a warning.
  EXPECT_EQ(resolve_project_root(), base_ / "empty");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("has no orv markers yet"), std::string::npos);

  std::ofstream(base_ / "file") << "";
  fs::create_directories(base_ / "proj" / ".orv");
  fs::current_path(base_ / "proj");
  setenv("ORV_PROJECT_PATH", (base_ / "file").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_project_root(), base_ / "proj");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not a directory — ignoring it"), std::string::npos);
}

TEST_F(ProjectRoot, InstallRulePrefersAnInstallLikeWorkingFolder) {
  fs::create_directories(base_ / "proj" / ".orv");
  const fs::path cwd = base_ / "proj" / "tools";
  // MCP-servers/ alone is not enough. The first look-up therefore falls through to the walk, which
  // finds proj one level up; adding `.orv` then completes the pair and cwd itself is the answer.
  fs::create_directories(cwd / "MCP-servers");
  std::ofstream(cwd / "orv-core") << "";
  fs::current_path(cwd);
  EXPECT_EQ(resolve_install_root(), base_ / "proj") << "a program file beside MCP-servers/ is no install";
  fs::create_directories(cwd / ".orv");
  EXPECT_EQ(resolve_install_root(), cwd);
}

}  // namespace
}  // namespace orv::project
