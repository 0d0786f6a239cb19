// Source adaptation for imports: format detection, the SKILL.md written for
// each format, names, descriptions and the name check; the written front
// matter read back by the skill file loader.
#include "skill_commands/import_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "skills_executor/skill_file.h"
#include "support/temp_dir.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempDir;

// Checks how a source text and its path become a SKILL.md. The tests write the text under a
// temporary folder, adapt it, and compare the format, name, content and warnings, or the error
// chain. Several expected contents are spelled out whole, which fixes the order of the written
// front matter lines as well as their values. Where quoting matters, the result goes back through
// the executor's own loader, so the YAML is shown to parse and not just to match a string. The
// name and description helpers are also called directly.
Result<ImportedSkill> adapt(const TempDir& dir, const fs::path& relative, const std::string& text) {
  const fs::path path = dir.write(relative, text);
  return adapt_import_source(text, path);
}

// The written SKILL.md loaded back as the executor loads skill files.
skills_executor::Skill load_written(const TempDir& dir, const ImportedSkill& skill) {
  // The folder carries the skill's name, and the "out" parent keeps it apart from the source files
  // written into the same temporary folder.
  const fs::path path = dir.write(fs::path("out") / skill.name / "SKILL.md", skill.content);
  auto loaded = skills_executor::load_skill_file(path);
  // The message is built only when the check fails, so error() is not touched on success. The
  // check does not end the helper, which is why the next line needs an empty Skill to return.
  EXPECT_TRUE(loaded) << loaded.error().chain();
  return loaded ? *loaded : skills_executor::Skill{};
}

TEST(ImportDetection, FirstMatchingRuleWins) {
  struct Case {
    std::string front;
    SourceFormat format;
  };
  // Rows that mix marks fix the precedence: trigger_phrases beats platforms, and platforms beats
  // tools. A key counts by being present, so "imported_from: ~" and "prerequisites: ~" match with
  // a null value. The Hermes and agent marks need a name beside them; without one, metadata.hermes
  // or tools falls through to RawMarkdown, as does front matter that is a list. The Claude command
  // rows have no name and are told by model or allowed-tools.
  const std::vector<Case> cases = {
      {"name: x\nkind: workflow\n", SourceFormat::OrvNative},
      {"name: x\ntrigger_phrases: []\nplatforms: [linux]\n", SourceFormat::OrvNative},
      {"name: x\nimported_from: ~\n", SourceFormat::OrvNative},
      {"name: x\nmetadata:\n  hermes: {}\n", SourceFormat::Hermes},
      {"name: x\ntools: Read\nplatforms: [linux]\n", SourceFormat::Hermes},
      {"name: x\nprerequisites: ~\n", SourceFormat::Hermes},
      {"name: x\ntools: [Read, Write]\n", SourceFormat::ClaudeAgent},
      {"description: d\nmodel: haiku\n", SourceFormat::ClaudeCommand},
      {"description: d\nallowed-tools: Bash\n", SourceFormat::ClaudeCommand},
      {"description: d\nmetadata:\n  hermes: {}\n", SourceFormat::RawMarkdown},
      {"tools: Read\n", SourceFormat::RawMarkdown},
      {"- a list\n", SourceFormat::RawMarkdown},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The file is not a SKILL.md, so its stem "deploy" can supply a name for the rows that have
    // none; otherwise those rows would fail before the format could be compared.
    auto skill = adapt(dir, "deploy.md", "---\n" + c.front + "---\nbody\n");
    ASSERT_TRUE(skill) << c.front << skill.error().chain();
    EXPECT_EQ(skill->format, c.format) << c.front;
  }
  // These texts are printed in the import report, so changing one changes what the person sees
  // after "Detected format:".
  EXPECT_EQ(source_format_name(SourceFormat::OrvNative), "OrvNative");
  EXPECT_EQ(source_format_name(SourceFormat::ClaudeCommand), "ClaudeCommand");
  EXPECT_EQ(source_format_name(SourceFormat::ClaudeAgent), "ClaudeAgent");
  EXPECT_EQ(source_format_name(SourceFormat::Hermes), "Hermes");
  EXPECT_EQ(source_format_name(SourceFormat::RawMarkdown), "RawMarkdown");
}

TEST(ImportNative, ComesBackByteForByteAndNeedsATextName) {
  TempDir dir;
  // The body holds an inline shell snippet on purpose: the same form raises a warning in a Hermes
  // source, while a native skill passes through with no warnings.
  const std::string text = "---\nname: native-one\nkind: workflow\n---\n\nBody !`kept`\n";
  auto skill = adapt(dir, "native-one/SKILL.md", text);
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->content, text);
  EXPECT_EQ(skill->name, "native-one");
  EXPECT_TRUE(skill->warnings.empty());

  // YAML reads 5 as a number, not a string, so the name counts as missing. The folder name "n" is
  // not used in its place: a native skill must name itself.
  auto numbered = adapt(dir, "n/SKILL.md", "---\nname: 5\nkind: workflow\n---\n");
  ASSERT_FALSE(numbered);
  EXPECT_EQ(numbered.error().chain(), "orv skill missing 'name'");

  // A native name that fails the check is refused, not replaced by the folder name "u". The
  // message shows the name in quotes and the full source path.
  const fs::path unsafe_path = dir.path() / "u" / "SKILL.md";
  auto unsafe = adapt(dir, "u/SKILL.md", "---\nname: ../x\nkind: workflow\n---\n");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().chain(), "refusing unsafe skill name \"../x\" from " + unsafe_path.string());
}

TEST(ImportHermes, WritesItsLinesWarnsAndRewritesTheFolderPlaceholder) {
  TempDir dir;
  // The source packs several rules into one text: the number 7 in related_skills is not text and
  // is dropped, the blank line before the body goes, the folder placeholder is rewritten, and the
  // missing final newline is added.
  auto skill = adapt(dir, "hermes-src/SKILL.md",
                     "---\nname: deploy-helper\ndescription: Deploy things\nversion: 2.1.0\n"
                     "platforms: [linux, macos]\nrelated_skills:\n  - ci-check\n  - 7\n"
                     "metadata:\n  hermes:\n    tags: [x]\n---\n\n"
                     "Run ${HERMES_SKILL_DIR}/run.sh\nSTOPPING POINT: ask first\n!`ls` then !`pwd`");
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->format, SourceFormat::Hermes);
  EXPECT_EQ(skill->content,
            "---\n"
            "name: deploy-helper\n"
            "description: Deploy things\n"
            "version: 2.1.0\n"
            "kind: subagent\n"
            "required_tools: []\n"
            "trigger_phrases: [deploy-helper]\n"
            "imported_from:\n"
            "  source: hermes\n"
            "  upstream_id: deploy-helper\n"
            "  upstream_version: \"2.1.0\"\n"
            "metadata:\n"
            "  orv:\n"
            "    platforms: [linux, macos]\n"
            "    related_skills: [ci-check]\n"
            "---\n"
            "Run ${ORV_SKILL_DIR}/run.sh\nSTOPPING POINT: ask first\n!`ls` then !`pwd`\n");
  // The order is part of the result: the stopping point warning comes before the snippet warning.
  // The snippet count is per occurrence and not per line, so `ls` and `pwd` on one line give 2.
  ASSERT_EQ(skill->warnings.size(), 2u);
  EXPECT_EQ(skill->warnings[0],
            "Hermes prose stopping points detected — preserved verbatim. Set actions: none. Convert to "
            "actions.json manually if you want stopping-point UX.");
  // The size is in bytes: the text has 142 characters, and its dash takes three bytes in UTF-8,
  // which makes 144.
  EXPECT_EQ(skill->warnings[0].size(), 144u);
  EXPECT_EQ(skill->warnings[1],
            "2 inline shell snippet(s) (`!`...``) detected — preserved as-is. orv has no shell allowlist "
            "enforcement; verify before running.");
  const auto loaded = load_written(dir, *skill);
  EXPECT_EQ(loaded.name, "deploy-helper");
  EXPECT_EQ(loaded.description, "Deploy things");
}

TEST(ImportHermes, DefaultsAndAnEmptyBody) {
  TempDir dir;
  // The name 12 is a number and so not usable, which leaves the folder name. Description and
  // version are absent and take their defaults, and the text stops right at the closing delimiter
  // with no newline.
  auto skill = adapt(dir, "from-folder/SKILL.md", "---\nname: 12\nplatforms: [linux]\n---");
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->name, "from-folder");
  EXPECT_NE(skill->content.find("description: Imported Hermes skill\nversion: 1.0.0\n"), std::string::npos);
  EXPECT_NE(skill->content.find("  upstream_version: \"1.0.0\"\n"), std::string::npos);
  // An empty body still gets the newline added to a body that does not end in one, hence the blank
  // line after the closing delimiter.
  EXPECT_TRUE(skill->content.ends_with("    platforms: [linux]\n---\n\n")) << skill->content;
  EXPECT_TRUE(skill->warnings.empty());
}

TEST(ImportClaudeAgent, KeepsModelAndEscapedToolsText) {
  TempDir dir;
  // The tools text holds double quotes and a backslash, both of which need escaping inside a
  // double-quoted YAML value. The blank lines before the body are dropped.
  auto skill = adapt(dir, "agents/reviewer.md",
                     "---\nname: reviewer\ndescription: Reviews code\ntools: Bash(git \"log\"), Read\\x\n"
                     "model: sonnet\n---\n\n\nYou review.");
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->format, SourceFormat::ClaudeAgent);
  EXPECT_EQ(skill->content,
            "---\n"
            "name: reviewer\n"
            "description: Reviews code\n"
            "version: 1.0.0\n"
            "kind: subagent\n"
            "required_tools: []\n"
            "trigger_phrases: [reviewer]\n"
            "imported_from:\n"
            "  source: claude-code\n"
            "  upstream_id: reviewer\n"
            "  upstream_kind: agent\n"
            "metadata:\n"
            "  orv:\n"
            "    preferred_model: sonnet\n"
            "    upstream_tools: \"Bash(git \\\"log\\\"), Read\\\\x\"\n"
            "---\n"
            "You review.\n");

  // A tools list is detected but not written.
  auto listed = adapt(dir, "agents/lister.md", "---\nname: 7\ntools: [Read]\n---\nx\n");
  // A list is enough to mark the file as an agent, but upstream_tools is written from a text value
  // only. The name 7 is not text either, so the file stem "lister" is used.
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(listed->name, "lister");
  EXPECT_EQ(listed->content.find("upstream_tools"), std::string::npos);
  EXPECT_NE(listed->content.find("description: Imported Claude Code subagent\n"), std::string::npos);
}

TEST(ImportClaudeCommand, NamedAfterTheFileUnlessItIsASkillFile) {
  TempDir dir;
  // The front matter name "other" loses to the file stem, since a command is called by its file
  // name. The single-quoted hint contains double quotes, so it must come out escaped. The CRLF
  // blank line at the start of the body comes out as a plain newline.
  auto skill = adapt(dir, "commands/deploy.md",
                     "---\nname: other\ndescription: Ship it\nargument-hint: '<env> \"prod\"'\nmodel: haiku\n"
                     "---\n\r\nBody\n");
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->format, SourceFormat::ClaudeCommand);
  EXPECT_EQ(skill->content,
            "---\n"
            "name: deploy\n"
            "description: Ship it\n"
            "version: 1.0.0\n"
            "kind: subagent\n"
            "required_tools: []\n"
            "trigger_phrases: [deploy]\n"
            "imported_from:\n"
            "  source: claude-code\n"
            "  upstream_id: deploy\n"
            "metadata:\n"
            "  orv:\n"
            "    argument_hint: \"<env> \\\"prod\\\"\"\n"
            "    preferred_model: haiku\n"
            "---\n"
            "\nBody\n");

  // The file name is matched without regard to case, so skill.md counts as a skill file. There the
  // front matter name applies, ahead of the folder name "x".
  auto in_skill_file = adapt(dir, "cmds/x/skill.md", "---\nname: chosen\ndescription: d\nmodel: m\n---\nb\n");
  ASSERT_TRUE(in_skill_file) << in_skill_file.error().chain();
  EXPECT_EQ(in_skill_file->name, "chosen");

  // With no name in the front matter and a folder called "skill", nothing is left: the stem of a
  // SKILL.md is not a fallback.
  const fs::path nameless = dir.path() / "cmds" / "skill" / "SKILL.md";
  auto none = adapt(dir, "cmds/skill/SKILL.md", "---\ndescription: d\nmodel: m\n---\nb\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "could not derive name from " + nameless.string());
}

TEST(ImportRawMarkdown, HeadingOrDefaultDescriptionAndNameFromThePath) {
  TempDir dir;
  // The heading is found past blank lines. Its marks and outer spaces are cut while the double
  // space inside stays, and the body keeps every byte, leading blank lines included. The stem
  // keeps its case: "Deploy.MD" gives "Deploy".
  auto heading = adapt(dir, "notes/Deploy.MD", "\n  \n## Ship  it now \ntext\n");
  ASSERT_TRUE(heading) << heading.error().chain();
  EXPECT_EQ(heading->format, SourceFormat::RawMarkdown);
  EXPECT_EQ(heading->content,
            "---\n"
            "name: Deploy\n"
            "description: Ship  it now\n"
            "version: 1.0.0\n"
            "kind: subagent\n"
            "required_tools: []\n"
            "trigger_phrases: [Deploy]\n"
            "imported_from:\n"
            "  source: url\n"
            "  upstream_id: Deploy\n"
            "---\n"
            "\n  \n## Ship  it now \ntext\n");

  // No heading: the default description holds ": " and still reads back.
  auto blank = adapt(dir, "plain.md", "\n\n");
  ASSERT_TRUE(blank) << blank.error().chain();
  EXPECT_NE(blank->content.find("description: \"Imported markdown skill: plain\"\n"), std::string::npos);
  // Unquoted, the colon and space inside the description would not parse as plain text, so only a
  // load proves that the quoting works.
  const auto loaded = load_written(dir, *blank);
  EXPECT_EQ(loaded.name, "plain");
  EXPECT_EQ(loaded.description, "Imported markdown skill: plain");

  // A front-matter description with ": " and line breaks, a name "skill"
  // passed over for the folder's.
  auto fronted = adapt(dir, "my-tool/SKILL.md",
                       "---\nname: skill\ndescription: |\n  Does: things\n  twice\n---\nbody\n");
  ASSERT_TRUE(fronted) << fronted.error().chain();
  EXPECT_EQ(fronted->name, "my-tool");
  EXPECT_TRUE(fronted->content.ends_with("---\nbody\n")) << fronted->content;
  // The block value is "Does: things", a line break, "twice" and a final line break; the inner
  // break becomes a space and the last one is trimmed, so the description fits on one line.
  EXPECT_EQ(load_written(dir, *fronted).description, "Does: things twice");

  const fs::path in_skill = dir.path() / "skill" / "SKILL.md";
  // The heading "Title" can only serve as the description; it does not stand in for a name that
  // the path cannot give.
  auto underivable = adapt(dir, "skill/SKILL.md", "# Title\n");
  ASSERT_FALSE(underivable);
  EXPECT_EQ(underivable.error().chain(), "could not derive name from " + in_skill.string());
}

TEST(ImportRawMarkdown, UnsplitTextsKeepTheirDelimiterLines) {
  TempDir dir;
  // Neither text has a closing delimiter, so there is no front matter to split off and the whole
  // text is body. That is also why "name: x" is ignored and the stem "keep" is used.
  for (const std::string& text : {std::string("---"), std::string("---\nname: x\nno close\n")}) {
    auto skill = adapt(dir, "keep.md", text);
    ASSERT_TRUE(skill) << skill.error().chain();
    EXPECT_EQ(skill->name, "keep");
    // The first delimiter here closes the written front matter; the source text follows it whole.
    // For "---" the content ends in "---", a newline, "---" and the added newline.
    EXPECT_TRUE(skill->content.ends_with("---\n" + text + (text.ends_with('\n') ? "" : "\n")))
        << skill->content;
  }
}

TEST(ImportNames, DeriveSkillNameRules) {
  struct Case {
    std::string path;
    std::optional<std::string> candidate;
    std::optional<std::string> name;
  };
  // A candidate that is blank, "..", holds a slash or backslash, or reads "skill" in any case is
  // passed over for the path. A bare SKILL.md has no folder to be named after, and an
  // "ld4-import-" folder is only a staging place. Only the last extension is cut, so
  // "archive.tar.gz" gives "archive.tar", and a path ending in a slash has no file name at all.
  const std::vector<Case> cases = {
      {"a/deploy.md", std::nullopt, "deploy"},
      {"a/deploy.md", "  nice  ", "nice"},
      {"a/deploy.md", "Skill", "deploy"},
      {"a/deploy.md", "x/y", "deploy"},
      {"a/deploy.md", "x\\y", "deploy"},
      {"a/deploy.md", "..", "deploy"},
      {"a/deploy.md", "   ", "deploy"},
      {"a/my-tool/SKILL.md", std::nullopt, "my-tool"},
      {"a/my-tool/Skill.MD", std::nullopt, "my-tool"},
      {"a/skill/SKILL.md", std::nullopt, std::nullopt},
      {"a/SKILL/skill.md", std::nullopt, std::nullopt},
      {"/tmp/ld4-import-abc123/SKILL.md", std::nullopt, std::nullopt},
      {"SKILL.md", std::nullopt, std::nullopt},
      {"notes/Deploy.MD", std::nullopt, "Deploy"},
      {"a/archive.tar.gz", std::nullopt, "archive.tar"},
      {"a/dir/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The view borrows the string held in the table row, which outlives the call.
    const auto candidate = c.candidate ? std::optional<std::string_view>(*c.candidate) : std::nullopt;
    EXPECT_EQ(derive_skill_name(c.path, candidate), c.name) << c.path;
  }
}

TEST(ImportNames, UnsafeNamesAreRefused) {
  TempDir dir;
  // The values are YAML double-quoted strings, so the last one reaches the check as a, one
  // backslash, b. The single space is refused as unsafe, not reported as a missing name.
  for (const std::string& name : {std::string("\"..\""), std::string("\" \""), std::string("\"C:evil\""),
                                 std::string("\"a\\\\b\"")}) {
    auto skill = adapt(dir, "n/SKILL.md", "---\nname: " + name + "\nkind: workflow\n---\n");
    ASSERT_FALSE(skill) << name;
    EXPECT_TRUE(skill.error().chain().starts_with("refusing unsafe skill name ")) << skill.error().chain();
  }
}

TEST(ImportDescriptions, ClipAtTwoHundredBytes) {
  // The limit is inclusive: 200 bytes stay untouched, while 201 become 197 plus three dots, which
  // is 200 again.
  EXPECT_EQ(clip_description(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(clip_description(std::string(201, 'a')), std::string(197, 'a') + "...");
  EXPECT_EQ(clip_description(std::string(250, 'a')), std::string(197, 'a') + "...");
  // "é" takes bytes 197 and 198 (counting from 1): the cut goes before it.
  EXPECT_EQ(clip_description(std::string(196, 'a') + "é" + std::string(10, 'b')), std::string(196, 'a') + "...");
  EXPECT_EQ(clip_description(""), "");
}

TEST(ImportDescriptions, FrontmatterTextTrimsAndSkipsNonText) {
  TempDir dir;
  // The front matter name is trimmed and wins over the stem "t". The description 12 is a number,
  // so it is skipped and the heading "Head" is used.
  auto skill = adapt(dir, "t.md", "---\nname: '  spaced  '\ndescription: 12\n---\n# Head\n");
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->name, "spaced");
  EXPECT_NE(skill->content.find("description: Head\n"), std::string::npos);
  EXPECT_EQ(frontmatter_text(nullptr, "name"), std::nullopt);
}

}  // namespace
}  // namespace orv::skill_commands
