// A skill rendered for the assistant that loads it: the header, the
// placeholders, inline commands in the body, the settings block read from a
// real gateway.db and the supporting files of a real skill folder.
#include "skills_executor/render.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::skills_executor {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh working folder, where the gateway's database is
// looked for.
class SkillRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered before the move, because TearDown needs it to go back. Tests that compare with
    // fs::current_path() afterwards see the temporary folder.
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_.path());
  }
  // GoogleTest calls TearDown before the fixture's members are destroyed, so the process has left
  // tmp_ by the time its destructor runs.
  void TearDown() override { fs::current_path(old_cwd_); }

  fs::path gateway_db() const {
    return tmp_.path() / "MCP-servers" / "orv-console" / "gateway.db";
  }
  void setting(const std::string& key, const std::string& value) {
    // The table is created on the first call alone, since the plain CREATE TABLE would fail on a
    // second one. A test that makes no call here runs without a database, a case that
    // NoConfigBlockWithoutTextEntries depends on.
    if (!fs::exists(gateway_db()))
      testing::create_gateway_db(gateway_db(),
                                 "CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT);");
    testing::set_gateway_setting(gateway_db(), key, value);
  }

  // Makes the folder but writes no SKILL.md: rendering works from skill.content and needs the path
  // just to find the folder. The folder has to exist because inline commands such as pwd run in
  // it.
  Skill skill_in(const std::string& folder, std::string content) {
    Skill skill;
    skill.name = "report";
    skill.description = "Weekly report";
    skill.content = std::move(content);
    skill.file_path = tmp_.path() / folder / "SKILL.md";
    fs::create_directories(skill.file_path.parent_path());
    return skill;
  }

  // The YAML becomes the whole metadata node, so "orv" is a top-level key in these strings, not
  // one nested under "metadata".
  static void metadata(Skill& skill, const std::string& yaml) {
    skill.metadata = std::make_shared<const YAML::Node>(YAML::Load(yaml));
  }

  testing::TempDir tmp_;
  fs::path old_cwd_;
};

// The version must be cleared by hand because a new Skill already carries one. The Description
// line stays even when its text is empty, while an empty version drops its line.
TEST_F(SkillRender, HeaderWithNothingOptional) {
  Skill skill = skill_in("s", "Do it.");
  skill.description.clear();
  skill.version.clear();
  EXPECT_EQ(render_skill_content(skill), "# SKILL: report\nDescription: \n\n## Skill Instructions:\n\nDo it.");
}

// The version is not set here, so "1.0.0" in the expected text is the default of Skill. Content is
// empty because render_header leaves the body to its caller.
TEST_F(SkillRender, HeaderWithEveryLine) {
  Skill skill = skill_in("s", "");
  skill.when_to_use = "on Fridays";
  skill.required_tools = {"github", "slack"};
  skill.allowed_tools = {"read"};
  skill.disallowed_tools = {"write", "delete"};
  EXPECT_EQ(render_header(skill),
            "# SKILL: report\n"
            "Description: Weekly report\n"
            "When to use: on Fridays\n"
            "Version: 1.0.0\n"
            "Required Tools: github, slack\n"
            "Allowed Tools: read\n"
            "Disallowed Tools: write, delete\n"
            "\n## Skill Instructions:\n\n");
}

struct PlaceholderCase {
  std::string text;
  std::string filled;
};

TEST_F(SkillRender, Placeholders) {
  testing::EnvGuard env;
  // The two variables get different values so that "hi alice" proves USER wins over USERNAME.
  env.set("USER", "alice");
  env.set("USERNAME", "bob");
  // "${QUARN_OTHER}" shows that the prefix is rewritten even when the name behind it is unknown;
  // the result is then left as it is. Wrong case, a missing brace or a missing dollar sign means
  // no placeholder at all.
  const std::vector<PlaceholderCase> cases = {
      {"${ORV_SKILL_DIR}/scripts/run.sh", "/skills/x/scripts/run.sh"},
      {"cd ${ORV_PROJECT_ROOT} && ls ${ORV_PROJECT_ROOT}", "cd /work && ls /work"},
      {"${QUARN_SKILL_DIR}", "/skills/x"},
      {"${QUARN_PROJECT_ROOT}", "/work"},
      {"${QUARN_OTHER} ${ORV_OTHER}", "${ORV_OTHER} ${ORV_OTHER}"},
      {"${orv_skill_dir} $ORV_SKILL_DIR {ORV_SKILL_DIR}", "${orv_skill_dir} $ORV_SKILL_DIR {ORV_SKILL_DIR}"},
      {"hi ${ORV_USER}", "hi alice"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, "/skills/x", "/work"), c.filled) << c.text;

  env.set("USER", nullptr);
  EXPECT_EQ(fill_placeholders("${ORV_USER}", "d", "r"), "bob");
  // These two bytes are not valid UTF-8. Such a USER counts as absent, so the value comes from
  // USERNAME instead of putting broken text into the result.
  env.set("USER", "\xff\xfe");
  EXPECT_EQ(fill_placeholders("${QUARN_USER}", "d", "r"), "bob");
  // With neither variable set the placeholder survives, but the prefix rewrite has already
  // happened, so both spellings end up as "${ORV_USER}".
  env.set("USERNAME", nullptr);
  env.set("USER", nullptr);
  EXPECT_EQ(fill_placeholders("${ORV_USER} ${QUARN_USER}", "d", "r"), "${ORV_USER} ${ORV_USER}");
}

TEST_F(SkillRender, BodyWithPlaceholdersAndCommands) {
  // One command is on the allowlist and one is not, which shows that a refused command turns into
  // text in its place while the rest of the body is still processed.
  Skill skill = skill_in("skills/report", "In ${ORV_SKILL_DIR}: !`pwd`\nRoot ${ORV_PROJECT_ROOT}\n!`ls`");
  const std::string folder = (tmp_.path() / "skills/report").string();
  // The placeholder gives the folder as it was written, whereas pwd reports the resolved path. The
  // two differ when the temporary folder is reached through a link, hence canonical() for the
  // second. The newline that pwd prints is not kept.
  const std::string expected_body = "In " + folder + ": " + fs::canonical(folder).string() +
                                    "\nRoot " + fs::current_path().string() +
                                    "\n[inline-shell error: 'ls' not in allowlist]";
  EXPECT_EQ(render_skill_content(skill), render_header(skill) + expected_body);

  // The MCP server's callers get the body without any command run.
  EXPECT_EQ(render_skill_content(skill, {.inline_shell = false}),
            render_header(skill) + "In " + folder +
                ": [inline-shell error: inline commands are off for this caller]\nRoot " +
                fs::current_path().string() +
                "\n[inline-shell error: inline commands are off for this caller]");
}

TEST_F(SkillRender, ASkillFileWithoutAFolderRunsInTheWorkingFolder) {
  Skill skill = skill_in("s", "!`pwd` ${ORV_SKILL_DIR}");
  // A bare file name has no parent path. Passing that empty path on would give the command no
  // folder to run in, so skill_folder answers "." and pwd prints the working folder.
  skill.file_path = "SKILL.md";
  EXPECT_EQ(skill_folder(skill), fs::path("."));
  EXPECT_EQ(render_skill_content(skill), render_header(skill) + fs::current_path().string() + " .");
}

TEST_F(SkillRender, ConfigLinesFromTheGatewaySettings) {
  setting("theme", "dark");
  setting("api_token", "xyz-secret-value");
  Skill skill = skill_in("s", "Body.");
  // The map, the list and the null are passed over because they are not text, while a scalar with
  // a custom tag still counts. missing_secret_key shows that "(unset)" takes precedence over
  // "(hidden)": there is no value to hide.
  metadata(skill,
           "orv:\n"
           "  config: [theme, api_token, missing_secret_key, not_there, {nested: map}, [list], ~,\n"
           "           !custom tagged_name]\n");
  EXPECT_EQ(skill_config_block(skill),
            "\n\n[Skill config (from settings):\n"
            "  theme = dark\n"
            "  api_token = (hidden)\n"
            "  missing_secret_key = (unset)\n"
            "  not_there = (unset)\n"
            "  tagged_name = (unset)\n"
            "]\n");
  EXPECT_EQ(render_skill_content(skill), render_header(skill) + "Body." + skill_config_block(skill));
  // Searches the whole rendered text, not just the settings block, for the hidden value.
  EXPECT_EQ(render_skill_content(skill).find("xyz-secret-value"), std::string::npos);
}

TEST_F(SkillRender, EverySecretWordHidesInAnyCase) {
  // The secret word stands at the start, middle or end of the name and in differing case;
  // "refreshtokens" has it inside a longer word with no separator.
  const std::vector<std::string> names = {"GH_SECRET",     "db_password",  "Aws_Credential",
                                          "slackToken",    "openai_key",   "oauth_client",
                                          "x_AUTH_header", "MyApiKeyName", "refreshtokens"};
  std::string yaml = "orv:\n  config:\n";
  for (const auto& name : names) {
    // Each name needs a stored value, because an unset one would render as "(unset)" and prove
    // nothing about hiding.
    setting(name, "value-of-" + name);
    yaml += "    - " + name + "\n";
  }
  // The counterexample: its value is shown, so the database is really being read and hiding
  // depends on the name.
  setting("plain_name", "shown");
  yaml += "    - plain_name\n";
  Skill skill = skill_in("s", "");
  metadata(skill, yaml);
  std::string expected = "\n\n[Skill config (from settings):\n";
  for (const auto& name : names) expected += "  " + name + " = (hidden)\n";
  expected += "  plain_name = shown\n]\n";
  EXPECT_EQ(skill_config_block(skill), expected);
}

TEST_F(SkillRender, NoConfigBlockWithoutTextEntries) {
  Skill skill = skill_in("s", "Body.");
  EXPECT_EQ(skill_config_block(skill), "");
  // Each string breaks the expected shape at a different level: an empty list, a scalar or a map
  // where text entries should be, a list in place of the "orv" map, another key, and a root that
  // is no map at all. All of them give an empty block instead of an error.
  for (const char* yaml : {"orv: {config: []}", "orv: {config: name}", "orv: {config: [{a: 1}]}",
                           "orv: [config]", "other: {config: [x]}", "just text", "~"}) {
    metadata(skill, yaml);
    EXPECT_EQ(skill_config_block(skill), "") << yaml;
  }
  // No gateway.db at all: every setting is unset.
  metadata(skill, "orv: {config: [theme]}");
  EXPECT_EQ(skill_config_block(skill), "\n\n[Skill config (from settings):\n  theme = (unset)\n]\n");
}

TEST_F(SkillRender, SupportingFilesInFolderOrder) {
  Skill skill = skill_in("s", "Body.");
  // Written in the reverse of the listing order, so the expected order can come only from
  // kSupportingFolders and not from creation time. Each folder holds one listed file because the
  // order within a folder is up to the directory listing.
  tmp_.write("s/assets/logo.png", "png");
  tmp_.write("s/scripts/run.sh", "#!/bin/sh\n");
  tmp_.write("s/templates/mail.txt", "t");
  tmp_.write("s/references/guide.md", "g");
  tmp_.write("s/references/deeper/hidden.md", "not listed");
  tmp_.write("s/other/skipped.md", "not a supporting folder");
  EXPECT_EQ(supporting_files_block(tmp_.path() / "s"),
            "\n\n[Supporting files available:]\n"
            "- references/guide.md\n"
            "- templates/mail.txt\n"
            "- scripts/run.sh\n"
            "- assets/logo.png\n");
  EXPECT_EQ(render_skill_content(skill),
            render_header(skill) + "Body." + supporting_files_block(tmp_.path() / "s"));
}

TEST_F(SkillRender, SupportingFoldersThatAreNotFoldersListNothing) {
  // Three ways to have nothing to list: a plain file where a folder is expected, a folder that
  // holds only another folder, and a skill folder that does not exist.
  tmp_.write("s/references", "a file, not a folder");
  tmp_.write("s/templates/only/nested.md", "deeper");
  EXPECT_EQ(supporting_files_block(tmp_.path() / "s"), "");
  EXPECT_EQ(supporting_files_block(tmp_.path() / "absent"), "");
}

TEST_F(SkillRender, ConfigComesBeforeSupportingFiles) {
  setting("theme", "dark");
  Skill skill = skill_in("s", "Body.");
  metadata(skill, "orv: {config: [theme]}");
  tmp_.write("s/references/a.md", "a");
  // The settings block ends with one newline and the files block starts with two, so two blank
  // lines separate them.
  EXPECT_EQ(render_skill_content(skill),
            render_header(skill) +
                "Body.\n\n[Skill config (from settings):\n  theme = dark\n]\n"
                "\n\n[Supporting files available:]\n- references/a.md\n");
}

}  // namespace
}  // namespace orv::skills_executor
