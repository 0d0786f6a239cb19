// The one "is this path in that folder" rule, at its boundaries.
#include "util/path_under.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;

// Each row is checked twice against the lexical form, so none of these paths has to exist.
TEST(PathUnder, ComparesWholeComponentsOfTheNormalForm) {
  struct Case {
    const char* path;
    const char* folder;
    // The two expectations differ only in rows where both paths normalize to the same folder, such
    // as "/a/b/c/.." and "/a/b".
    bool with_itself;
    bool without_itself;
  } cases[] = {
      {"/a/b/c", "/a/b", true, true},
      {"/a/bc", "/a/b", false, false},  // a longer name is not a subfolder
      {"/a/b", "/a/bc", false, false},
      {"/a/b", "/a/b", true, false},    // the folder itself
      {"/a/b/", "/a/b", true, false},
      {"/a/b", "/a/b/", true, false},
      {"/a/b/c", "/a/b/", true, true},
      {"/a//b/./c", "/a/b", true, true},
      {"/a/b/../c", "/a/b", false, false},  // ".." leaves the folder
      {"/a/b/c/..", "/a/b", true, false},
      {"/a/b/../b/c", "/a/b", true, true},
      {"/a/x/../b/c", "/a/b/", true, true},
      {"/a", "/a/b", false, false},
      {"/", "/a", false, false},
      {"/a", "/", true, true},
      {"a/b", "/a", false, false},  // relative and absolute never meet
      {"a/b", "a", true, true},
      {"../a", ".", false, false},
      {"", "/a", false, false},
      {"/a", "", false, false},
  };
  for (const auto& c : cases) {
    // Leaves both defaults in place, so this line also pins that the folder itself counts unless
    // the caller says otherwise.
    EXPECT_EQ(path_under(c.path, c.folder), c.with_itself) << c.path << " in " << c.folder;
    EXPECT_EQ(path_under(c.path, c.folder, PathForm::Lexical, FolderItself::Excluded), c.without_itself)
        << c.path << " in " << c.folder << ", itself excluded";
  }
}

// One link leads out of the folder and one leads into it, so the two forms must disagree in both
// directions.
TEST(PathUnder, ResolvedFormFollowsLinksLexicalDoesNot) {
  testing::TempDir dir;
  const fs::path inside = dir.path() / "scripts";
  const fs::path outside = dir.path() / "elsewhere";
  fs::create_directories(inside);
  fs::create_directories(outside);
  // The target really exists, so resolution can follow the link; "run.sh" below it is never
  // created and is kept as written.
  fs::create_symlink(outside, inside / "escape");
  fs::create_symlink(inside, dir.path() / "alias");

  // Lexically the path still starts with the folder's components, although the link leaves it.
  EXPECT_TRUE(path_under(inside / "escape" / "run.sh", inside));
  EXPECT_FALSE(path_under(inside / "escape" / "run.sh", inside, PathForm::Resolved));
  EXPECT_FALSE(path_under(dir.path() / "alias" / "run.sh", inside));
  EXPECT_TRUE(path_under(dir.path() / "alias" / "run.sh", inside, PathForm::Resolved));
  // Neither "not-yet" nor the script exists: a missing tail is no error for weakly_canonical, so a
  // path about to be created can be judged too.
  EXPECT_TRUE(path_under(inside / "not-yet" / "run.sh", inside, PathForm::Resolved));
  EXPECT_FALSE(path_under(inside, inside, PathForm::Resolved, FolderItself::Excluded));
}

}  // namespace
}  // namespace orv::util
