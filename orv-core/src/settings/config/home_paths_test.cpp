// Tests of home-folder expansion and the default workspace folder.
#include "config/home_paths.h"

#include <gtest/gtest.h>

#include "support/config_env.h"

namespace orv::config {
namespace {
namespace fs = std::filesystem;

class HomePaths : public testing::ConfigTest {};

TEST_F(HomePaths, ExpandsOnlyALeadingTilde) {
  const std::string home = home_.string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~", home},
      {"~/notes", home + "/notes"},
      {"~/notes~", home + "/notes~"},
      {"notes~", "notes~"},
      {"a/~/b", "a/~/b"},
      {"~user/x", "~user/x"},
      {"~~", "~~"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(expand_home(in), want) << in;

  set("HOME", "/home/b\xFFz");
  EXPECT_EQ(expand_home("~/m"), "/home/b\uFFFDz/m");

  // Without a home folder the path stays relative instead of moving to "/".
  set("HOME", nullptr);
  EXPECT_EQ(expand_home("~/notes"), "notes");
  EXPECT_EQ(expand_home("~"), "");
  EXPECT_EQ(expand_home("notes~"), "notes~");
  set("HOME", "");
  EXPECT_EQ(expand_home("~/notes"), "notes");
}

TEST_F(HomePaths, WorkspaceDir) {
  EXPECT_EQ(workspace_dir(), cwd_ / ".orv" / "workspace");  // nothing exists
  fs::create_directories(home_ / ".orv" / "workspace");
  EXPECT_EQ(workspace_dir(), home_ / ".orv" / "workspace");
  write(cwd_ / ".orv" / "workspace", "");  // an entry of any kind counts
  EXPECT_EQ(workspace_dir(), cwd_ / ".orv" / "workspace");

  set("ORV_MEMORY_ROOT", "~/somewhere~");  // taken as it is, unchecked
  EXPECT_EQ(workspace_dir(), home_ / "somewhere~");
  set("ORV_MEMORY_ROOT", "\xFF");  // not UTF-8: as if unset
  EXPECT_EQ(workspace_dir(), cwd_ / ".orv" / "workspace");
}

}  // namespace
}  // namespace orv::config
