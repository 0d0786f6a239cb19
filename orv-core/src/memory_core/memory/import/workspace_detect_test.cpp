// Finding an agent's memory below a fixture home folder.
#include "memory/import/workspace_detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

// Runs the folder search against a temporary home folder and compares the results as paths
// relative to it. SetUp points HOME at that folder, each test builds its layout there, and found()
// calls the search afresh, so a test can add files between two calls and see the answer change.
class WorkspaceDetectTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", dir_.path().c_str()); }
  // The candidates for `source`, relative to the home folder.
  std::vector<std::string> found(std::string_view source) {
    std::vector<std::string> out;
    // lexically_relative works on the path text alone, so the results must begin with the same
    // spelling of the temporary folder that HOME was given.
    for (const fs::path& p : detect_workspace_source(source)) out.push_back(p.lexically_relative(dir_.path()).string());
    return out;
  }
  using List = std::vector<std::string>;
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

TEST_F(WorkspaceDetectTest, BothAgentsNarrowedByTheSourceName) {
  dir_.write(".openclaw/workspace/MEMORY.md", "m");
  fs::create_directories(dir_.path() / ".hermes/memories");
  const struct {
    std::string_view source;
    List want;
  } cases[] = {
      {"openclaw", {".openclaw/workspace"}},
      {"hermes", {".hermes"}},
      {"Hermes", {".openclaw/workspace", ".hermes"}},  // not exactly "hermes": whole
      {"", {".openclaw/workspace", ".hermes"}},
      {"obsidian", {".openclaw/workspace", ".hermes"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.source), c.want) << c.source;
}

// The first search finds memory in .openclaw alone. Writing workspace/USER.md makes the inner
// folder a candidate too, and the outer one then gives way although its MEMORY.md is still there.
TEST_F(WorkspaceDetectTest, TheNearerOpenclawFolderWins) {
  dir_.write(".openclaw/MEMORY.md", "m");
  EXPECT_EQ(found("openclaw"), List{".openclaw"});
  dir_.write(".openclaw/workspace/USER.md", "u");
  EXPECT_EQ(found("openclaw"), List{".openclaw/workspace"});
  EXPECT_EQ(found("any"), List{".openclaw/workspace"});
}

TEST_F(WorkspaceDetectTest, ProfilesAloneMakeACandidate) {
  // No memory file or memory folder lies directly in .hermes, so it is kept through its profile
  // list and not as a workspace root.
  fs::create_directories(dir_.path() / ".hermes/profiles/work/memories");
  EXPECT_EQ(found("hermes"), List{".hermes"});
  EXPECT_EQ(found("openclaw"), List{});
}

TEST_F(WorkspaceDetectTest, NothingWithoutAHomeOrItsFolders) {
  dir_.write(".openclaw/notes.md", "no memory layout");
  fs::create_directories(dir_.path() / ".hermes/profiles/empty");
  EXPECT_EQ(found(""), List{});
  dir_.write(".hermes/USER.md", "u");
  // USER.md was added just before, so .hermes would now be found; the empty result comes from the
  // missing home folder alone.
  env_.set("HOME", nullptr);
  EXPECT_TRUE(detect_workspace_source("").empty());
  env_.set("HOME", "");
  EXPECT_TRUE(detect_workspace_source("hermes").empty());
}

}  // namespace
}  // namespace orv::memory::import
