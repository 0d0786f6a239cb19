#include "agents/rule_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orv::agents {
namespace {

namespace fs = std::filesystem;

TEST(RuleFile, NamesAndDepthUnderTheScannedFolder) {
  const fs::path host = "/home/u/.claude";
  struct Case {
    fs::path entry;
    bool rule;
  };
  const Case cases[] = {
      {host / "AGENTS.md", true},
      {host / "sub" / "CLAUDE.md", true},
      {host / "a" / "b" / "AGENTS.md", false},  // two folders down
      {host / "SOUL.md", true},
      {host / "QWEN.md", true},
      {host / "AGENT.md", true},
      {host / "agents.md", true},  // the one lower-case form
      {host / "GEMINI.md", true},
      {host / "x" / ".cursorrules", true},
      {host / "GEMINI.MD", false},
      {host / "claude.md", false},
      {host / "Agents.md", false},
      {host / "AGENTS.md.bak", false},
      {host / "README.md", false},
      {host / "AGENTS.md" / "", false},            // no file name
      {"/home/u/.cursor/AGENTS.md", false},        // outside the folder
      {"/home/u/.claude-extra/AGENTS.md", false},  // a longer name is not the folder
      {"/home/u/AGENTS.md", false},
      {"AGENTS.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_rule_file(host, c.entry), c.rule) << c.entry;

  // A trailing separator on the folder changes nothing; a relative folder
  // compares with relative entries.
  EXPECT_TRUE(is_rule_file("/home/u/.claude/", "/home/u/.claude/d/CLAUDE.md"));
  EXPECT_FALSE(is_rule_file("/home/u/.claude/", "/home/u/.claude/d/e/CLAUDE.md"));
  EXPECT_TRUE(is_rule_file("proj", "proj/AGENTS.md"));
  EXPECT_FALSE(is_rule_file("proj", "/proj/AGENTS.md"));
  // A name that is not UTF-8 is never a rule file.
  EXPECT_FALSE(is_rule_file(host, host / "AGENTS\xff.md"));
}

TEST(RuleFile, PicksTheRuleFilesOfAScannedFolder) {
  testing::TempDir tmp;
  const fs::path host = tmp.path() / "host";
  for (const fs::path rel : {"AGENTS.md", "notes.md", "sub/CLAUDE.md", "sub/deep/GEMINI.md",
                             "sub/.cursorrules", "other/gemini.md"}) {
    tmp.write(fs::path("host") / rel, "rules\n");
  }
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    if (is_rule_file(host, entry.path()))
      found.push_back(entry.path().lexically_relative(host).string());
  }
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::string>{"AGENTS.md", "sub/.cursorrules", "sub/CLAUDE.md"}));
}

}  // namespace
}  // namespace orv::agents
