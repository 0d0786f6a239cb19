// Skill files: the index reader's split and typing, names from paths, the
// content hash, the bounded read, the walk for SKILL.md files over real
// folders and links, and the workflow blocks a body carries.
#include "skills_executor/skill_file.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workflow/workflow.h"

namespace orv::skills_executor {
namespace {

namespace fs = std::filesystem;

// A copy of the parser's prefix, not a shared constant, so a change of wording there fails here.
constexpr std::string_view kParse = "Failed to parse YAML frontmatter: ";

// One row of the table. Rows are filled by position and leave out trailing fields, so an error row
// gives a label, a text and the error alone.
struct SplitCase {
  const char* label = "";
  std::string text = {};
  // Empty: the text parses. Else the error begins with it.
  std::string error = {};
  std::string name = {};
  // Matches the default in SkillMetadata, so a row whose text has no version key expects that
  // default to survive.
  std::string version = "1.0.0";
  std::string body = {};
};

TEST(SkillFileParse, SplitsAndTypesLikeTheTable) {
  // In the CRLF row the "\r" before the closing marker is trimmed off the YAML and the one after
  // it off the body, while the "\r\n" between the two body lines stays. The last row ends its body
  // with a no-break space, which the trim must remove along with tabs and newlines.
  const std::vector<SplitCase> cases = {
      {"lone tilde is text", "---\nname: ~\n---\nbody", "", "~", "1.0.0", "body"},
      {"null word is text", "---\nname: null\n---\nb", "", "null", "1.0.0", "b"},
      {"empty value is empty", "---\nname:\ndescription: d\n---\nb", "", "", "1.0.0", "b"},
      {"unquoted 1.0 as written", "---\nname: n\nversion: 1.0\n---\nb", "", "n", "1.0", "b"},
      {"tagged scalar keeps its text", "---\nname: !!str 7\n---\nb", "", "7", "1.0.0", "b"},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: n\n---\nb",
       "Skill file missing YAML frontmatter (must start with ---)"},
      {"shorter than three", "--", "Skill file missing YAML frontmatter (must start with ---)"},
      {"leading space", " ---\nname: n\n---\nb", "Skill file missing YAML frontmatter (must start with ---)"},
      {"only the opening", "---", "Invalid YAML frontmatter - missing closing ---"},
      {"no closing line", "---\nname: n\n", "Invalid YAML frontmatter - missing closing ---"},
      {"CRLF reads like LF", "---\r\nname: n\r\nversion: '2'\r\n---\r\nline one\r\nline two\r\n", "", "n", "2",
       "line one\r\nline two"},
      {"four-hyphen close leaves one in the body", "---\nname: n\n----\nbody", "", "n", "1.0.0", "-\nbody"},
      {"key on the opening line", "---name: n\n---\nb", "", "n", "1.0.0", "b"},
      {"empty front matter", "---\n---\nb", std::string(kParse)},
      {"plain value instead of a mapping", "---\njust words\n---\nb",
       std::string(kParse) + "invalid type: string \"just words\", expected struct SkillMetadata"},
      {"sequence instead of a mapping", "---\n- a\n---\nb",
       std::string(kParse) + "invalid type: sequence, expected struct SkillMetadata"},
      {"both tool keys", "---\nallowed-tools: [a]\nallowed_tools: [b]\n---\nb",
       std::string(kParse) + "duplicate field `allowed_tools`"},
      {"repeated key", "---\nname: a\nname: b\n---\nb", std::string(kParse) + "duplicate field `name`"},
      {"plain string for a list", "---\nallowed_tools: Read, Write\n---\nb",
       std::string(kParse) + "allowed_tools: invalid type: string \"Read, Write\", expected a sequence"},
      {"sequence for a text", "---\nname: [a]\n---\nb", std::string(kParse) + "name: invalid type: sequence"},
      {"broken YAML", "---\nname: [a\n---\nb", std::string(kParse)},
      {"unknown keys ignored", "---\nkind: workflow\ntrigger_phrases: [x]\nname: n\n---\nb", "", "n", "1.0.0", "b"},
      {"body trimmed", "---\nname: n\n---\n\n\t  body \u00a0\n\n", "", "n", "1.0.0", "body"},
  };
  for (const auto& c : cases) {
    // A failed ASSERT leaves the whole test, so the label tells which row stopped it.
    SCOPED_TRACE(c.label);
    const auto parsed = parse_frontmatter(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed);
      // Compared by its beginning, because after the prefix the broken YAML row carries yaml-cpp's
      // own wording.
      EXPECT_TRUE(parsed.error().message().starts_with(c.error)) << parsed.error().message();
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->meta.name, c.name);
    EXPECT_EQ(parsed->meta.version, c.version);
    EXPECT_EQ(parsed->body, c.body);
  }
}

TEST(SkillFileParse, FillsListsFromEitherSpellingAndKeepsMetadata) {
  // Mixes hyphen and underscore spellings, and block and flow lists, in one front matter. The item
  // 1.5 is unquoted to show that a list keeps a number as the text it was written as.
  const auto parsed = parse_frontmatter(
      "---\n"
      "name: report\n"
      "description: Weekly report\n"
      "required_tools: [orv-memory]\n"
      "when-to-use: on Fridays\n"
      "allowed-tools:\n  - Read\n  - 1.5\n"
      "disallowed_tools: [Bash]\n"
      "platforms: [linux, macos]\n"
      "metadata: {owner: me, tags: [a]}\n"
      "---\nBody");
  ASSERT_TRUE(parsed) << parsed.error().message();
  const SkillMetadata& m = parsed->meta;
  EXPECT_EQ(m.description, "Weekly report");
  EXPECT_EQ(m.required_tools, std::vector<std::string>{"orv-memory"});
  EXPECT_EQ(m.when_to_use, "on Fridays");
  EXPECT_EQ(m.allowed_tools, (std::vector<std::string>{"Read", "1.5"}));
  EXPECT_EQ(m.disallowed_tools, std::vector<std::string>{"Bash"});
  EXPECT_EQ(m.platforms, (std::vector<std::string>{"linux", "macos"}));
  ASSERT_TRUE(m.metadata);
  // The parsed documents are gone by now; this reads the clone held by the metadata pointer.
  EXPECT_EQ((*m.metadata)["owner"].Scalar(), "me");
  EXPECT_TRUE((*m.metadata)["tags"].IsSequence());

  // Without a metadata key the pointer stays empty, which callers must test before they follow it.
  const auto bare = parse_frontmatter("---\nname: x\n---\nb");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->meta.metadata);
  EXPECT_TRUE(bare->meta.allowed_tools.empty());
}

// The rows cover the three sources of a name: the parent folder for the exact "SKILL.md", the stem
// for other files, and "unknown". The last applies to a bare "SKILL.md", which has no parent
// component, and to a stem whose bytes are not valid UTF-8.
TEST(SkillFileNames, FromPaths) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"skills/my-skills/report/SKILL.md", "report"},
      {"skills/my-skills/weekly.md", "weekly"},
      {"skills/orv-core/pdf/notes.md", "notes"},
      {"skills/x/skill.md", "skill"},  // only the exact name takes the folder's
      {"SKILL.md", "unknown"},
      {"skills/a/\xff\xfe.md", "unknown"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(skill_name_from_path(path), name) << path;
}

TEST(SkillFileHash, OfTheBodyOnly) {
  // The well-known SHA-256 test value for "abc", which ties the hash to the standard and to
  // lower-case digits.
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Follows the parse result without a check, so the texts passed in must be ones that parse.
  const auto hash_of = [](std::string_view text) { return content_hash(parse_frontmatter(text)->body); };
  const std::string base = hash_of("---\nname: a\ndescription: one\n---\nThe body.\n");
  // A new description leaves the hash alone, because the front matter is not hashed.
  EXPECT_EQ(hash_of("---\nname: a\ndescription: two\n---\nThe body.\n"), base);
  // Blank lines and spaces around the body are trimmed before hashing, so they do not make a new
  // version.
  EXPECT_EQ(hash_of("---\nname: a\ndescription: one\n---\n\n  The body.  \n\n"), base);
  EXPECT_NE(hash_of("---\nname: a\ndescription: one\n---\nThe bodY.\n"), base);
}

TEST(SkillFilePlatform, ExactNames) {
  using List = std::vector<std::string>;
  EXPECT_TRUE(runs_on_this_platform(List{}));
  // One matching entry is enough, wherever it stands in the list.
  EXPECT_TRUE(runs_on_this_platform(List{"windows", "linux"}));
  EXPECT_FALSE(runs_on_this_platform(List{"macos"}));
  // The comparison is case-sensitive.
  EXPECT_FALSE(runs_on_this_platform(List{"Linux"}));
}

TEST(SkillFileRead, BoundedAtFourMebibytes) {
  testing::TempDir dir;
  const std::string head = "---\nname: big\n---\n";
  const std::size_t limit = 4 * 1024 * 1024;
  // The front matter counts towards the limit. It is 18 bytes here, so 4194286 letters bring the
  // file to exactly 4194304 bytes, the largest size accepted; the next file is one byte longer.
  const fs::path at_limit = dir.write("at/SKILL.md", head + std::string(limit - head.size(), 'x'));
  const fs::path over = dir.write("over/SKILL.md", head + std::string(limit - head.size() + 1, 'x'));

  const auto read = read_skill_file(at_limit);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->size(), limit);
  // A regular file reports its true size, so this one is refused on the fstat result before any of
  // it is read.
  const auto refused = read_skill_file(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to read skill file \"" + over.string() + "\": larger than 4 MiB");
  // load_skill_file hands the read error on and does not try to parse.
  EXPECT_FALSE(load_skill_file(over));
}

TEST(SkillFileRead, NamesThePathInItsErrors) {
  testing::TempDir dir;
  const fs::path missing = dir.path() / "gone" / "SKILL.md";
  const auto absent = read_skill_file(missing);
  ASSERT_FALSE(absent);
  // The text comes from strerror and the number is errno, here ENOENT.
  EXPECT_EQ(absent.error().message(),
            "Failed to read skill file \"" + missing.string() + "\": No such file or directory (os error 2)");
  // The bad byte sits in the front matter, yet the read refuses the file before the YAML parser
  // sees it.
  const fs::path bad = dir.write("bad/SKILL.md", "---\nname: \xff\n---\nb");
  const auto not_utf8 = read_skill_file(bad);
  ASSERT_FALSE(not_utf8);
  EXPECT_TRUE(not_utf8.error().message().starts_with("Failed to read skill file \"" + bad.string() + "\": "));
  // A folder can be opened read-only, so this relies on the explicit folder check after fstat.
  EXPECT_FALSE(read_skill_file(dir.path()));
}

TEST(SkillFileLoad, NameFromFolderAndHashOfBody) {
  testing::TempDir dir;
  // The front matter has no name, so the folder "report" supplies it. The blank line before the
  // body and the newline after it must go, and ${ORV_SKILL_DIR} must come through unexpanded.
  const fs::path file = dir.write("skills/my-skills/report/SKILL.md",
                                  "---\ndescription: Weekly\n---\n\nUse ${ORV_SKILL_DIR}/x\n");
  const auto skill = load_skill_file(file);
  ASSERT_TRUE(skill) << skill.error().message();
  EXPECT_EQ(skill->name, "report");
  EXPECT_EQ(skill->description, "Weekly");
  EXPECT_EQ(skill->version, "1.0.0");
  EXPECT_EQ(skill->content, "Use ${ORV_SKILL_DIR}/x");
  EXPECT_EQ(skill->file_path, file);
  // The hash covers the trimmed content, not the bytes after the closing marker as they stand in
  // the file.
  EXPECT_EQ(skill->content_hash, content_hash("Use ${ORV_SKILL_DIR}/x"));

  const fs::path named = dir.write("skills/my-skills/weekly.md", "---\nname: ' spaced '\n---\nb");
  // A name of spaces and letters is not empty, so it is neither trimmed nor replaced by "weekly".
  EXPECT_EQ(load_skill_file(named)->name, " spaced ");  // used as written
}

// Tree of skill files with hidden folders, fork baselines, a link back to an
// ancestor (a loop) and a second link to a folder already entered.
class SkillFileWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // a/skill.md and a/notes.md are there to be passed over, since the walk takes the exact name
    // "SKILL.md" alone.
    for (const char* rel : {"SKILL.md", "a/SKILL.md", "a/b/SKILL.md", "B/SKILL.md", ".hidden/x/SKILL.md",
                            "forks/f/SKILL.md", "forks/f/.fork-base/SKILL.md", "a/skill.md", "a/notes.md"}) {
      dir.write(fs::path("root") / rel, "---\nname: x\n---\n");
    }
    // Points back to the root, which the search has already entered, so the walk must not go round
    // again.
    fs::create_directory_symlink(root(), root() / "a" / "loop");
    // The name sorts after "a", so a/b is entered under its own path first and this link adds
    // nothing. A link sorting before "a" would be entered first, and the file would be listed
    // under the link's name.
    fs::create_directory_symlink(root() / "a" / "b", root() / "z-again");
  }
  fs::path root() const { return dir.path() / "root"; }
  std::vector<std::string> relative(const std::vector<fs::path>& paths) const {
    std::vector<std::string> out;
    // lexically_relative works on the text and resolves no links, so the result shows the path the
    // walk really took.
    for (const auto& p : paths) out.push_back(p.lexically_relative(root()).string());
    return out;
  }
  // GoogleTest builds a new fixture object for each test, so the tests do not share a tree.
  testing::TempDir dir;
};

TEST_F(SkillFileWalk, SortedByComponentEachRealFolderOnce) {
  const auto all = find_skill_md_paths(root(), /*leave_out_fork_base=*/false);
  ASSERT_TRUE(all) << all.error().message();
  // Byte order puts "." before "B", "B" before "SKILL.md" and that before "a". Neither link
  // appears, although both lead to folders that hold skill files.
  EXPECT_EQ(relative(*all), (std::vector<std::string>{".hidden/x/SKILL.md", "B/SKILL.md", "SKILL.md", "a/SKILL.md",
                                                      "a/b/SKILL.md", "forks/f/.fork-base/SKILL.md",
                                                      "forks/f/SKILL.md"}));
  const auto kept = find_skill_md_paths(root(), /*leave_out_fork_base=*/true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(relative(*kept), (std::vector<std::string>{".hidden/x/SKILL.md", "B/SKILL.md", "SKILL.md", "a/SKILL.md",
                                                       "a/b/SKILL.md", "forks/f/SKILL.md"}));
  // Here the root itself lies in a fork baseline, so the flag empties the result before any
  // walking; without the flag the same root gives its one file.
  EXPECT_TRUE(find_skill_md_paths(root() / "forks" / "f" / ".fork-base", true)->empty());
  EXPECT_EQ(find_skill_md_paths(root() / "forks" / "f" / ".fork-base", false)->size(), 1u);
}

TEST_F(SkillFileWalk, MissingRootAndPatternRoots) {
  // A missing root is a success with an empty list, not an error.
  const auto none = find_skill_md_paths(dir.path() / "nowhere", true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const fs::path unclosed = dir.path() / "skills[x";
  // The folder exists and holds a skill file, so the refusal below can come from the bracket in
  // its name alone.
  dir.write("skills[x/s/SKILL.md", "---\n");
  const auto refused = find_skill_md_paths(unclosed, true);
  ASSERT_FALSE(refused);
  // The position depends on the length of the temporary folder's path, so it is left out of the
  // comparison.
  EXPECT_TRUE(refused.error().message().starts_with("Pattern syntax error near position ")) << refused.error().message();
  EXPECT_FALSE(check_pattern_root(unclosed));

  // A closed class is a valid pattern; the walk takes the folder as named.
  dir.write("sk[ab]/s/SKILL.md", "---\n");
  const auto found = find_skill_md_paths(dir.path() / "sk[ab]", true);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), 1u);
}

// The workflow blocks of a body survive the split, and read as the format
// says: the first single block that parses wins; numbered blocks keyed by
// their digits, a later block of one number replacing the earlier.
TEST(SkillFileBody, AgentActionsBlocks) {
  // A minimal block that parses, with one stopping point, used where the test needs a valid one.
  const std::string point = R"({"stopping_points":[{"id":1,"title":"t","options":{}}]})";
  const auto body_of = [](const std::string& text) { return parse_frontmatter(text)->body; };

  // The first block is broken JSON and is passed over; the second, spread over several lines, is
  // the one returned.
  const auto single = workflow::parse_agent_actions(
      body_of("---\nname: w\n---\nProse.\n<!-- AGENT_ACTIONS: {broken -->\n<!--\n  AGENT_ACTIONS:\n" + point +
              "\n-->\n"));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 1u);

  // JSON holding "-->" ends its comment early and is passed over.
  EXPECT_FALSE(workflow::parse_agent_actions(
      body_of(R"(---
name: w
---
<!-- AGENT_ACTIONS: {"stopping_points":[{"id":1,"title":"a --> b","options":{}}]} -->)")));

  // Block 2 stands before block 1 in the text, and the number 1 occurs twice.
  const auto phases = workflow::parse_numbered_agent_actions(body_of(
      "---\nname: w\n---\n"
      "<!-- AGENT_ACTIONS_2: {\"label\":\"two\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_1: {\"label\":\"one\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_1: {\"label\":\"one again\",\"steps\":[{}]} -->\n"));
  ASSERT_TRUE(phases);
  // Three blocks give two entries, because the keys are the numbers as text and "1" is replaced,
  // not added again.
  ASSERT_EQ(phases->size(), 2u);
  EXPECT_EQ(phases->at("2").label, "two");
  EXPECT_EQ(phases->at("1").label, "one again");
}

}  // namespace
}  // namespace orv::skills_executor
