// Trigger phrases written into a real SKILL.md: read back through YAML as
// the same phrases whatever characters they hold, only the first empty list
// filled, other files left byte for byte.
#include "skill_proposer/trigger_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orv::skill_proposer {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

constexpr std::string_view kDraft =
    "---\n"
    "name: check-inbox\n"
    "description: Reads the inbox\n"
    "trigger_phrases: []\n"
    "---\n"
    "\n"
    "Body mentions trigger_phrases: [] too.\n";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The trigger phrases of the file's front matter, read by YAML.
Texts front_matter_phrases(const fs::path& p) {
  const std::string text = read(p);
  const auto end = text.find("\n---\n", 4);
  EXPECT_TRUE(text.starts_with("---\n") && end != std::string::npos) << text;
  const YAML::Node node = YAML::Load(text.substr(4, end - 4));
  Texts out;
  for (const auto& phrase : node["trigger_phrases"]) out.push_back(phrase.as<std::string>());
  return out;
}

class TriggerFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "SKILL.md"; }
  orv::testing::TempDir dir_;
};

TEST_F(TriggerFile, PhrasesReadBackAsWrittenWithoutTheirQuotes) {
  write(file(), kDraft);
  const Texts phrases = {"check my inbox", "say \"hi\" now", R"(back\slash \n)", "tab\there",
                         std::string("nul\0bell\a", 9), "del\x7f c1\u0085 line\nbreak",
                         "caf\u00e9: a, b [c] {d} #e", "  padded  ", ""};
  fill_trigger_phrases(file(), phrases);
  EXPECT_EQ(front_matter_phrases(file()),
            (Texts{"check my inbox", "say hi now", R"(back\slash \n)", "tab\there",
                   std::string("nul\0bell\a", 9), "del\x7f c1\u0085 line\nbreak",
                   "caf\u00e9: a, b [c] {d} #e", "  padded  ", ""}));
  const std::string text = read(file());
  // One line: nothing in a phrase breaks it; the body's copy stays empty.
  EXPECT_NE(text.find("trigger_phrases: [\"check my inbox\", \"say hi now\", \"back\\\\slash \\\\n\", "
                      "\"tab\\there\", \"nul\\u0000bell\\u0007\", "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nBody mentions trigger_phrases: [] too.\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

TEST_F(TriggerFile, FilesWithoutAnEmptyListStayAsTheyAre) {
  const std::string listed =
      "---\nname: x\ntrigger_phrases: [\"already\"]\n---\nBody\n";
  write(file(), listed);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  fill_trigger_phrases(file(), Texts{"new phrase"});
  EXPECT_EQ(read(file()), listed);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten

  // A missing file is not created.
  fill_trigger_phrases(dir_.path() / "none" / "SKILL.md", Texts{"x"});
  EXPECT_FALSE(fs::exists(dir_.path() / "none"));
}

TEST_F(TriggerFile, ReplacedThroughARenameAndRelativeToTheSkillsFolder) {
  const fs::path skill = dir_.path() / "skills" / "autonomous" / "check-inbox" / "SKILL.md";
  fs::create_directories(skill.parent_path());
  write(skill, kDraft);
  struct stat before {};
  ASSERT_EQ(::stat(skill.c_str(), &before), 0);

  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  fill_trigger_phrases("autonomous/check-inbox/SKILL.md", Texts{"check inbox"});
  fs::current_path(old_cwd);

  EXPECT_EQ(front_matter_phrases(skill), Texts{"check inbox"});
  struct stat after {};
  ASSERT_EQ(::stat(skill.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(skill.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orv::skill_proposer
