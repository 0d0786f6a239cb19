// The skill commands' front-matter reader: the split at the delimiters, the
// mapping check, and which values count as text with tags looked through.
#include "skill_commands/frontmatter.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;

// The rows follow the parser's order: first the opening line, then the closing one, then the YAML
// itself and last the mapping check.
TEST(SkillFrontMatter, SplitErrors) {
  // The opening "---" must be the very first bytes and be followed at once by a line end, so a
  // byte-order mark, a trailing space or a key on that line is refused. The "empty front matter"
  // row does have both delimiters; its YAML is empty and loads as null, so it fails only at the
  // mapping check.
  const struct {
    const char* label;
    std::string text;
    std::string error;  // the whole message, or its start when it ends in ": "
  } cases[] = {
      {"shorter than four bytes", "---", "missing frontmatter delimiter at start"},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: n\n---\n", "missing frontmatter delimiter at start"},
      {"space before the line end", "--- \nname: n\n---\n", "missing frontmatter delimiter at start"},
      {"key on the opening line", "---name: n\n---\n", "missing frontmatter delimiter at start"},
      {"only the opening line", "---\n", "missing closing frontmatter delimiter"},
      {"no closing line", "---\nname: n\n", "missing closing frontmatter delimiter"},
      {"empty front matter", "---\n\n---\nbody", "frontmatter is not a YAML mapping"},
      {"lone tilde", "---\n~\n---\n", "frontmatter is not a YAML mapping"},
      {"a list", "---\n- a\n- b\n---\n", "frontmatter is not a YAML mapping"},
      {"a plain value", "---\nwords\n---\n", "frontmatter is not a YAML mapping"},
      {"broken YAML", "---\nname: [open\n---\n", "YAML parse error: "},
      {"repeated key", "---\nname: a\nname: b\n---\n", "YAML parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fm = parse_frontmatter_text(c.text);
    ASSERT_FALSE(fm);
    // The text after "YAML parse error: " comes from the YAML reader, so only the start is fixed
    // here, and the length check makes sure that some detail follows it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(fm.error().message().starts_with(c.error)) << fm.error().message();
      EXPECT_GT(fm.error().message().size(), c.error.size());
    } else {
      EXPECT_EQ(fm.error().message(), c.error);
    }
  }
}

// All of these spellings must give the same mapping. Repeated opening lines are skipped together,
// and the close needs only a line that begins with three hyphens, whatever follows them.
TEST(SkillFrontMatter, SplitForms) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"plain", "---\nname: alpha\n---\nbody"},
      {"two opening lines", "---\n---\nname: alpha\n---\n"},
      {"CRLF", "---\r\nname: alpha\r\n---\r\nbody\r\n"},
      {"four-hyphen close", "---\nname: alpha\n----\nbody"},
      {"close with text after", "---\nname: alpha\n---trailing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fm = parse_frontmatter_text(c.text);
    ASSERT_TRUE(fm) << fm.error().message();
    EXPECT_EQ(fm->text("name"), "alpha");
    // One key means that neither the body nor a delimiter line has slipped into the mapping.
    EXPECT_EQ(fm->node().size(), 1u);
  }
}

// Each line of the YAML writes a value in another way; what matters is the type that YAML gives
// it, not how it looks.
TEST(SkillFrontMatter, OnlyYamlStringsAreText) {
  const auto fm = parse_frontmatter_text(
      "---\n"
      "tilde: ~\n"
      "empty:\n"
      "version: 1.0\n"
      "quoted: '1.0'\n"
      "double: \"true\"\n"
      "tagged_str: !!str 1.0\n"
      "custom: !mine report\n"
      "custom_number: !mine 12\n"
      "flag: true\n"
      "hex: 0x1F\n"
      "word: report\n"
      "block: |\n  two\n  lines\n"
      "list: [a]\n"
      "allowed-tools: [Read]\n"
      "allowed_tools: [Write]\n"
      "trigger_phrases: weekly report, status\n"
      "---\n");
  ASSERT_TRUE(fm) << fm.error().message();
  // Quotes or !!str turn 1.0 into text, while the bare 1.0 is a number and gives nothing. An
  // unknown tag such as !mine changes nothing: the word under it is still text and the 12 still a
  // number. The block value keeps its last line break.
  const std::vector<std::pair<const char*, std::optional<std::string>>> expected = {
      {"tilde", std::nullopt},        {"empty", std::nullopt},         {"version", std::nullopt},
      {"quoted", "1.0"},              {"double", "true"},              {"tagged_str", "1.0"},
      {"custom", "report"},           {"custom_number", std::nullopt}, {"flag", std::nullopt},
      {"hex", std::nullopt},          {"word", "report"},              {"block", "two\nlines\n"},
      {"list", std::nullopt},         {"absent", std::nullopt},
  };
  for (const auto& [key, text] : expected) EXPECT_EQ(fm->text(key), text) << key;
  // text() gives nothing for "tilde" and for "absent" alike; only has() shows that the first is a
  // key with a null value.
  EXPECT_TRUE(fm->has("tilde"));
  EXPECT_FALSE(fm->has("absent"));

  // Both spellings are separate keys of the mapping here.
  EXPECT_EQ(fm->sequence_texts("allowed-tools"), (std::vector<std::optional<std::string>>{"Read"}));
  EXPECT_EQ(fm->sequence_texts("allowed_tools"), (std::vector<std::optional<std::string>>{"Write"}));
  // A plain string where a list is meant is not a sequence.
  EXPECT_EQ(fm->sequence_texts("trigger_phrases"), std::nullopt);
  EXPECT_EQ(fm->text("trigger_phrases"), "weekly report, status");
}

// Covers the elements one by one, where a value that is no string must not shift or drop the
// others.
TEST(SkillFrontMatter, SequenceElements) {
  const auto fm = parse_frontmatter_text(
      "---\ntrigger_phrases:\n  - '  weekly report '\n  - 42\n  - ''\n  - !tag tagged\n  - [nested]\n  - ~\n"
      "none: []\n---\n");
  ASSERT_TRUE(fm) << fm.error().message();
  // All six positions are kept. The number, the nested list and the null become nothing, while ''
  // stays an empty string, which is not the same as nothing, and the spaces around "weekly report"
  // are not trimmed.
  EXPECT_EQ(fm->sequence_texts("trigger_phrases"),
            (std::vector<std::optional<std::string>>{"  weekly report ", std::nullopt, "", "tagged", std::nullopt,
                                                     std::nullopt}));
  // An empty list gives an empty vector; nothing at all would mean that the key is absent or holds
  // no list.
  EXPECT_EQ(fm->sequence_texts("none"), std::vector<std::optional<std::string>>{});
}

// Both failures come from reading the file, before any delimiter is looked for.
TEST(SkillFrontMatter, LoadsFromFileWithTheReadError) {
  testing::TempDir dir;
  const fs::path file = dir.write("s/SKILL.md", "---\nname: alpha\n---\nbody\n");
  const auto fm = load_frontmatter(file);
  ASSERT_TRUE(fm) << fm.error().message();
  EXPECT_EQ(fm->text("name"), "alpha");

  const fs::path gone = dir.path() / "gone" / "SKILL.md";
  const auto missing = load_frontmatter(gone);
  ASSERT_FALSE(missing);
  // The whole message is compared, which shows that the reader's error is passed on with nothing
  // added by the front-matter code.
  EXPECT_EQ(missing.error().message(),
            "Failed to read skill file \"" + gone.string() + "\": No such file or directory (os error 2)");
  // The byte \xc3 opens a two-byte UTF-8 character, but a line break follows it, so the text is
  // not valid UTF-8. Its delimiters are in order, so the error can only come from the read.
  const fs::path bad = dir.write("b/SKILL.md", "---\nname: \xc3\n---\n");
  const auto not_utf8 = load_frontmatter(bad);
  ASSERT_FALSE(not_utf8);
  EXPECT_TRUE(not_utf8.error().message().starts_with("Failed to read skill file")) << not_utf8.error().message();
}

}  // namespace
}  // namespace orv::skill_commands
