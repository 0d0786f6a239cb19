// The worker's skill files: front-matter policies and bodies, the merge with
// pinned skills from a real core database, the once-per-process values, and
// the permission and tool words of the command line.
#include "board_spawn/skill_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::board::spawn {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Creates the parent folders first, because ofstream does not, and writes in binary mode so that
// line ends reach the file exactly as given. An existing file is replaced, which read_once uses to
// change a skill file midway.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each row gives a whole text and the two lists expected from it. Where one key is malformed, both
// lists are expected empty, even if the other key is valid: a plain "Read" also loses [Bash]. The
// rows with a missing value differ from those with a written null, and they cover the places an
// empty value's mark can point to: the next key, the end, and a flow separator.
TEST(ToolPolicy, FrontMatterRules) {
  struct Case {
    const char* name;
    const char* text;
    Names allowed;
    Names disallowed;
  } cases[] = {
      {"flow and block sequences", "---\nallowed-tools: [Read, Write]\ndisallowed_tools:\n  - Bash\n---\nBody\n",
       {"Read", "Write"}, {"Bash"}},
      {"leading white space", " \n\t---\nallowed_tools: [A]\n---\n", {"A"}, {}},
      {"scalar items taken as text", "---\nallowed-tools: [1, true, \"x y\"]\n---\n", {"1", "true", "x y"}, {}},
      {"a single plain name spoils everything", "---\nallowed-tools: Read\ndisallowed-tools: [Bash]\n---\n", {}, {}},
      {"a comma list in one string", "---\nallowed-tools: \"Read, Write\"\n---\n", {}, {}},
      {"the null sign", "---\nallowed-tools: ~\ndisallowed-tools: [Bash]\n---\n", {}, {}},
      {"null written out", "---\ndisallowed-tools: [Bash]\nallowed-tools: null\n---\n", {}, {}},
      {"a mapping value", "---\nallowed-tools: {a: b}\n---\n", {}, {}},
      {"a nested sequence item", "---\nallowed-tools: [[A]]\n---\n", {}, {}},
      {"no value gives an empty list", "---\nallowed-tools:\ndisallowed-tools: [Bash]\n---\n", {}, {"Bash"}},
      {"no value as the last key", "---\ndisallowed-tools: [Bash]\nallowed-tools:\n---\n", {}, {"Bash"}},
      {"no value in a flow mapping", "---\n{allowed-tools: , disallowed-tools: [Bash]}\n---\n", {}, {"Bash"}},
      {"both spellings of one field", "---\nallowed-tools: [A]\nallowed_tools: [B]\n---\n", {}, {}},
      {"other keys ignored", "---\nname: x\ndescription: [1, 2]\nallowed-tools: [A]\n---\n", {"A"}, {}},
      {"not a mapping", "---\n- A\n- B\n---\n", {}, {}},
      {"malformed YAML", "---\nallowed-tools: [A\n---\n", {}, {}},
      {"no front matter", "allowed-tools: [A]\n", {}, {}},
      {"no closing line", "---\nallowed-tools: [A]\n", {}, {}},
      {"CR LF line ends", "---\r\nallowed-tools: [A, B]\r\n---\r\nBody\r\n", {"A", "B"}, {}},
  };
  for (const auto& c : cases) {
    const ToolPolicyFrontmatter policy = parse_tool_policy(c.text);
    // The row's name goes into the failure message, since the table shares one assertion line.
    EXPECT_EQ(policy.allowed_tools, c.allowed) << c.name;
    EXPECT_EQ(policy.disallowed_tools, c.disallowed) << c.name;
  }
}

// Bodies are compared byte for byte, so the rows also fix which white space survives. "\n---" is
// four bytes long but only three after the leading break is dropped, so it takes the short-text
// return. A CR LF text does not start with "---\n" and is therefore handled as one without front
// matter.
TEST(ToolPolicy, BodyAfterFrontMatter) {
  struct Case {
    const char* name;
    std::string text;
    std::string body;
  } cases[] = {
      {"front matter removed", "---\nallowed-tools: [A]\n---\n\n  Do the task.\n", "Do the task.\n"},
      {"no front matter: leading space goes, trailing stays", "\n  Just text  \n", "Just text  \n"},
      {"CR LF keeps the whole text from the dashes", "\r\n---\r\na: 1\r\n---\r\nBody\r\n",
       "---\r\na: 1\r\n---\r\nBody\r\n"},
      {"unclosed: the input unchanged", "  ---\nallowed-tools: [A]\nBody\n", "  ---\nallowed-tools: [A]\nBody\n"},
      {"only white space", " \n\t ", ""},
      {"shorter than four bytes", "\n---", "---"},
      {"closing line must end in a line feed", "---\na: 1\n---", "---\na: 1\n---"},
      {"empty body", "---\na: 1\n---\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_front_matter(c.text), c.body) << c.name;
}

// The rows fix three rules: a repeat inside the first list is kept, a repeat inside the second is
// added once, and names that differ by case or a trailing space are different names.
TEST(ToolPolicy, MergeKeepsFirstAndAddsNewNamesOnce) {
  struct Case {
    Names first, second, merged;
  } cases[] = {
      {{"A", "B"}, {"B", "C"}, {"A", "B", "C"}},
      {{"A", "A"}, {"A"}, {"A", "A"}},
      {{}, {"C", "D", "C"}, {"C", "D"}},
      {{"a"}, {"A", "a "}, {"a", "A", "a "}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_unique(c.first, c.second), c.merged);
}

// Compares complete word lists, so order counts. In the third row the policy itself names the
// board server, which keeps its place before "Read" and is not appended again. The last row has no
// allowed names, yet "--allowed-tools" still appears with the server's name.
TEST(ToolFlags, PermissionModeBoardServerAndLists) {
  struct Case {
    ToolPolicyFrontmatter policy;
    bool skip;
    Names words;
  } cases[] = {
      {{}, false, {"--permission-mode", "acceptEdits", "--allowed-tools", "mcp__orv-board"}},
      {{{"Read", "Write"}, {"Bash"}},
       false,
       {"--permission-mode", "acceptEdits", "--allowed-tools", "Read", "Write", "mcp__orv-board",
        "--disallowed-tools", "Bash"}},
      {{{"mcp__orv-board", "Read"}, {}},
       false,
       {"--permission-mode", "acceptEdits", "--allowed-tools", "mcp__orv-board", "Read"}},
      {{{}, {"Bash"}},
       true,
       {"--dangerously-skip-permissions", "--allowed-tools", "mcp__orv-board", "--disallowed-tools", "Bash"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_flags(c.policy, c.skip), c.words);
}

// " On " shows that case and surrounding spaces do not matter; the empty string and "maybe" end up
// as false, the default that skip_permissions_requested passes.
TEST(ToolFlags, SkipSwitchReadFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    bool skip;
  } cases[] = {{nullptr, false}, {"1", true}, {" On ", true}, {"true", true}, {"0", false},
               {"off", false},   {"", false},  {"maybe", false}};
  for (const auto& c : cases) {
    // Each row has its own guard, so the variable is set through a fresh one before the two reads
    // below.
    testing::EnvGuard env;
    env.set("ORV_BOARD_WORKER_SKIP_PERMISSIONS", c.value);
    EXPECT_EQ(skip_permissions_requested(), c.skip) << (c.value ? c.value : "(unset)");
    // Goes through the overload without a `skip` argument, which reads the variable itself; the
    // first word is enough to tell the two modes apart.
    EXPECT_EQ(tool_flags({}).front(), c.skip ? "--dangerously-skip-permissions" : "--permission-mode");
  }
}

// Sets up a real database and skill files that reach the different branches of worker_tool_policy:
// an absolute path, a relative one, an empty file, an inactive skill and a row whose file does not
// exist.
class PinnedSkills : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_TRUE(opened) << opened.error().chain();
    core_ = *opened;
    write_file(dir_.path() / "skills/one/SKILL.md", "---\nallowed-tools: [B, C]\ndisallowed-tools: [X]\n---\n");
    write_file(dir_.path() / "skills/two/SKILL.md", "---\nallowed_tools: [C, D]\n---\nbody\n");
    write_file(dir_.path() / "skills/empty/SKILL.md", "");
    write_file(dir_.path() / "skills/off/SKILL.md", "---\nallowed-tools: [OFF]\n---\n");
    // "one" by absolute path, "two" relative to the project root.
    testing::exec(*core_, "INSERT INTO skills_registry (name, file_path, is_active) VALUES "
                          "('one', '" + (dir_.path() / "skills/one/SKILL.md").string() + "', 1), "
                          "('two', 'skills/two/SKILL.md', NULL), "
                          "('empty', 'skills/empty/SKILL.md', 1), "
                          "('off', 'skills/off/SKILL.md', 0), "
                          "('gone', 'skills/gone/SKILL.md', 1)");
  }

  // Builds a task with nothing but its pins set and merges over the fixed `board_` policy. Passing
  // that policy in avoids the process-wide board-worker value, which could be fixed only once for
  // all tests in the binary.
  ToolPolicyFrontmatter policy_for(std::optional<std::string> skills_json, db::Database* core) {
    Task task;
    task.skills_json = std::move(skills_json);
    return worker_tool_policy(board_, task, dir_.path(), core);
  }

  // Declared before `core_` so that it is destroyed after it: the fixture lets go of the database
  // before the folder holding its file goes away.
  testing::TempDir dir_;
  db::DatabasePtr core_;
  const ToolPolicyFrontmatter board_{{"A", "B"}, {"Y"}};
};

// "one" gives B, C and "two" adds D, so the pinned names are B, C, D; merged after A, B this
// yields A, B, C, D. D can come only from "two", whose is_active is NULL, so NULL counts as
// active, while 0 keeps OFF out. "unknown" has no row at all, and "gone" has a row but no file.
TEST_F(PinnedSkills, MergedAfterTheBoardWorkerPolicyInPinOrder) {
  const auto policy = policy_for(R"(["one", "off", "gone", "empty", "unknown", "two"])", core_.get());
  EXPECT_EQ(policy.allowed_tools, (Names{"A", "B", "C", "D"}));
  EXPECT_EQ(policy.disallowed_tools, (Names{"Y", "X"}));
}

// Equality with `board_` means that no pin was applied. In ["one", 2] the valid first name is
// dropped with the rest.
TEST_F(PinnedSkills, UnreadablePinsAddNothing) {
  const std::optional<std::string> inputs[] = {std::nullopt, "[]", "null", "not json", R"(["one", 2])",
                                               R"({"one": 1})"};
  for (const auto& input : inputs) {
    EXPECT_EQ(policy_for(input, core_.get()), board_) << input.value_or("NULL");
  }
  EXPECT_EQ(policy_for(R"(["one", "two"])", nullptr), board_) << "no core database";
}

// The process-wide values are computed once; each check runs in a fresh
// process so that nothing earlier in this binary has fixed them.
class BoardWorkerFile : public ::testing::Test {
 protected:
  // In this style the death test runs the test binary again for the child instead of only forking,
  // so the function statics start uninitialised there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  testing::TempDir a_, b_;
};

// In the child: the values of the first root stay, whatever changes after.
bool read_once(const fs::path& a, const fs::path& b) {
  const ToolPolicyFrontmatter want{{"Read", "Write"}, {"Bash"}};
  // These first calls fix both statics from `a`, so they must come before the file is rewritten.
  bool ok = board_worker_policy(a) == want && board_worker_prompt(a) == "Work the task.\n";
  write_file(a / "skills/board-worker/SKILL.md", "---\nallowed-tools: [Changed]\n---\nChanged\n");
  // The file under `a` now says Changed and the one under `b` says Other; neither may show up.
  ok = ok && board_worker_policy(a) == want && board_worker_prompt(b) == "Work the task.\n";
  return ok && board_worker_policy(b) == want;
}

// The prompt is asked for twice to show that the warning is written once. The policy read after it
// must add nothing to standard error, or the pattern in the test below would not match.
bool missing_twice(const fs::path& a) {
  bool ok = board_worker_prompt(a).empty() && board_worker_prompt(a).empty();
  return ok && board_worker_policy(a) == ToolPolicyFrontmatter{};
}

TEST_F(BoardWorkerFile, ReadOnceFromTheFirstRoot) {
  write_file(a_.path() / "skills/board-worker/SKILL.md",
             "---\nallowed-tools: [Read, Write]\ndisallowed_tools:\n  - Bash\n---\nWork the task.\n");
  write_file(b_.path() / "skills/board-worker/SKILL.md", "---\nallowed-tools: [Other]\n---\nOther body\n");
  // The exit must be inside the macro: the statement runs in the child, and code 0 stands for a
  // true result from read_once.
  EXPECT_EXIT(std::exit(read_once(a_.path(), b_.path()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(BoardWorkerFile, MissingFileWarnsOnceAndGivesEmptyValues) {
  // The pattern is anchored at both ends and its path part cannot cross a line break, so a second
  // warning or any other output fails the test.
  EXPECT_EXIT(std::exit(missing_twice(a_.path()) ? 0 : 1), ::testing::ExitedWithCode(0),
              "^\\[spawn\\] board-worker SKILL\\.md not found at /[^\n]*/skills/board-worker/SKILL\\.md "
              "\\(No such file or directory\\)\\. Worker will run with guidance only\\.\n$");
}

}  // namespace
}  // namespace orv::board::spawn
