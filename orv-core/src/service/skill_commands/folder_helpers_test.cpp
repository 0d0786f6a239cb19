// The skill commands' folder helpers on real folders and links: the finder,
// the file-name test and the recursive copy.
#include "skill_commands/folder_helpers.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;

// The table turns on the last path component alone. "skills/x/.." ends in ".." and "skills/x/" has
// an empty one, so both are refused, and the byte \xff makes a component that is not valid UTF-8.
TEST(SkillFolderHelpers, IsSkillMd) {
  const std::vector<std::pair<fs::path, bool>> cases = {
      {"skills/x/SKILL.md", true},   {"skill.md", true},           {"a/Skill.MD", true},
      {"SKILL.md.bak", false},       {"SKILLS.md", false},         {"skills/x/..", false},
      {"skills/x/", false},          {"", false},                  {"SKILL\xff.md", false},
      {"SKILL.m", false},
  };
  for (const auto& [path, yes] : cases) EXPECT_EQ(is_skill_md(path), yes) << path;
}

// The list is compared in order, so this also fixes the finder's order: the root's own SKILL.md,
// then forks/x, then my/a.
TEST(SkillFolderHelpers, FinderLeavesOutForkBaselines) {
  testing::TempDir dir;
  // The text "---\n" is no complete front matter. The finder returns these files all the same,
  // since it goes by their names.
  for (const char* rel : {"SKILL.md", "forks/x/SKILL.md", "forks/x/.fork-base/SKILL.md", "my/a/SKILL.md"}) {
    dir.write(fs::path("skills") / rel, "---\n");
  }
  const auto files = find_skill_md_files(dir.path() / "skills");
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> rel;
  for (const auto& p : *files) rel.push_back(p.lexically_relative(dir.path() / "skills").string());
  EXPECT_EQ(rel, (std::vector<std::string>{"SKILL.md", "forks/x/SKILL.md", "my/a/SKILL.md"}));
  // An unclosed "[" in the root is an error and not an empty result, whereas a root that is merely
  // missing succeeds, as NameLookup shows.
  EXPECT_FALSE(find_skill_md_files(dir.path() / "bad[root"));
}

// The destination already holds an older SKILL.md and a file that the source lacks, so one copy
// shows both overwriting and merging.
TEST(SkillFolderHelpers, CopiesEverythingAndOverwrites) {
  testing::TempDir dir;
  const fs::path src = dir.path() / "src";
  dir.write("src/SKILL.md", "---\nname: a\n---\nnew");
  dir.write("src/.hidden", "h");
  dir.write("src/.git/HEAD", "ref");
  dir.write("src/scripts/deep/run.sh", "echo");
  dir.write("dst/deeper/SKILL.md", "old");
  dir.write("dst/deeper/keep.txt", "kept");
  // The link leads to a sibling folder, not to one that contains it, so following it ends and does
  // not count as a loop.
  fs::create_directory_symlink(src / "scripts", src / "linked");

  const fs::path dst = dir.path() / "dst" / "deeper";
  ASSERT_TRUE(copy_dir_recursive(src, dst));
  EXPECT_EQ(testing::read_file(dst / "SKILL.md"), "---\nname: a\n---\nnew");
  EXPECT_EQ(testing::read_file(dst / ".hidden"), "h");
  EXPECT_EQ(testing::read_file(dst / ".git" / "HEAD"), "ref");
  EXPECT_EQ(testing::read_file(dst / "scripts" / "deep" / "run.sh"), "echo");
  EXPECT_EQ(testing::read_file(dst / "keep.txt"), "kept");
  // A folder link is copied as a folder.
  EXPECT_FALSE(fs::is_symlink(dst / "linked"));
  EXPECT_EQ(testing::read_file(dst / "linked" / "deep" / "run.sh"), "echo");

  // None of these three folders exists yet; the copy has to make the whole chain.
  const fs::path fresh = dir.path() / "new" / "parents" / "made";
  ASSERT_TRUE(copy_dir_recursive(src, fresh));
  EXPECT_TRUE(fs::exists(fresh / "scripts" / "deep" / "run.sh"));
}

TEST(SkillFolderHelpers, CopyFailures) {
  testing::TempDir dir;
  EXPECT_FALSE(copy_dir_recursive(dir.path() / "missing", dir.path() / "out"));

  // A link back to an ancestor fails instead of copying forever.
  dir.write("loop/a/file", "x");
  // Following loop/a/back leads to loop again, which is still being copied at that moment.
  fs::create_directory_symlink(dir.path() / "loop", dir.path() / "loop" / "a" / "back");
  const auto looped = copy_dir_recursive(dir.path() / "loop", dir.path() / "loop-copy");
  ASSERT_FALSE(looped);
  // The message names the link as it was reached during the walk, not the folder it points to.
  EXPECT_EQ(looped.error().message(), "link loop at " + (dir.path() / "loop" / "a" / "back").string());
  // What was copied before the loop stays.
  EXPECT_EQ(testing::read_file(dir.path() / "loop-copy" / "a" / "file"), "x");
}

// Each skill folder sits under its own letter, so the order in which the finder meets them is
// fixed and the cases can tell an earlier match from a later one.
TEST(SkillFolderHelpers, NameLookup) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "skills";
  dir.write("skills/a/alpha/SKILL.md", "---\nname: alpha\n---\n");
  dir.write("skills/b/other/SKILL.md", "---\nname: beta\n---\n");
  dir.write("skills/c/beta/SKILL.md", "---\nname: gamma\n---\n");
  dir.write("skills/d/broken/SKILL.md", "no front matter");
  dir.write("skills/e/Mixed/SKILL.md", "---\nname: ' padded '\n---\n");
  dir.write("skills/f/num/SKILL.md", "---\nname: 12\n---\n");
  dir.write("skills/g/x/.fork-base/SKILL.md", "---\nname: based\n---\n");
  // Each pair holds the name looked up and the folder of the expected SKILL.md relative to the
  // root, "" when nothing may be found. Names are compared exactly: " padded " matches with its
  // spaces while "padded" does not, and "mixed" misses the folder "Mixed". "based" stands only in
  // a .fork-base copy, which the finder leaves out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alpha", "a/alpha"},
      // The front-matter name of an earlier file wins over a later folder.
      {"beta", "b/other"},
      // A folder name is found although its front matter names another skill.
      {"other", "b/other"},
      {"gamma", "c/beta"},
      // An unreadable front matter still matches by folder.
      {"broken", "d/broken"},
      {" padded ", "e/Mixed"},
      {"padded", ""},
      {"mixed", ""},
      // A number written without quotes is no name.
      {"12", ""},
      {"based", ""},
      {"", ""},
  };
  for (const auto& [name, want] : cases) {
    const auto found = find_skill_by_name(root, name);
    // Finding nothing is a success with an empty optional, so the cases that expect "" must pass
    // this check too.
    ASSERT_TRUE(found) << found.error().message();
    const std::string got = *found ? (*found)->parent_path().lexically_relative(root).string() : "";
    EXPECT_EQ(got, want) << "'" << name << "'";
  }
  // A root that does not exist holds no skills and is no error; the bracketed root below makes the
  // finder fail, and that failure comes through.
  const auto missing = find_skill_by_name(dir.path() / "none", "alpha");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(find_skill_by_name(dir.path() / "bad[root", "alpha"));
}

}  // namespace
}  // namespace orv::skill_commands
