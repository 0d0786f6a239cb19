// The inline actions text of a draft and the write of its folder, in a
// temporary skills folder with a real core file: recorded text that tries
// to close the comment, the files put in place, and the registry row taken
// back when the folder or a file cannot be written.
#include "skill_proposer/draft_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using orv::testing::one;
using orv::testing::read_file;

// The same opening that the draft body writes before its actions, trailing space included; the
// tests both build and find the comment with it.
constexpr std::string_view kOpen = "<!-- AGENT_ACTIONS: ";

// The document of the first AGENT_ACTIONS comment of `text`, read the way a
// skill reader reads it: from the marker to the first "-->" after it.
json block_document(const std::string& text) {
  // A missing marker or a missing end gives null. A "-->" inside a recorded value would end the
  // cut early and leave broken JSON.
  const auto start = text.find(kOpen);
  if (start == std::string::npos) return nullptr;
  const auto from = start + kOpen.size();
  const auto end = text.find("-->", from);
  if (end == std::string::npos) return nullptr;
  // Exceptions are off, so broken JSON comes back as a discarded value and fails the comparison
  // instead of throwing. The space before "-->" is in the cut text, and the parser skips it.
  return json::parse(text.substr(from, end - from), nullptr, false);
}

// Splits at newlines and keeps empty lines: "a\n" gives "a" and "", and an empty text gives one
// empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(ActionsCommentJson, NoRecordedTextClosesTheComment) {
  // The first document tries to close the comment and start a line of its own, the second has ">"
  // in a key, in values and in a nested array, and the third is empty.
  const std::vector<json> docs{
      json{{"initial_steps", json::array({json{{"server", "gmail"},
                                               {"tool", "search"},
                                               {"args", {{"q", "-->\n# injected"}}}}})}},
      json{{"a>b", "x > y >> z"}, {"list", json::array({"->", 1, nullptr, json::array({"<!-- -->"})})}},
      json::object(),
  };
  for (const auto& doc : docs) {
    const std::string text = actions_comment_json(doc);
    EXPECT_EQ(text.find('>'), std::string::npos) << text;
    EXPECT_EQ(json::parse(text), doc) << text;
    const std::string skill = "# s\n\n" + std::string(kOpen) + text + " -->\n";
    EXPECT_EQ(block_document(skill), doc) << skill;
    // The line break in the recorded value stays a JSON escape, so the injected heading never
    // becomes a line of the skill.
    for (const auto& line : lines(skill)) EXPECT_NE(line, "# injected") << skill;
  }
  EXPECT_EQ(actions_comment_json(json{{"q", "a>b"}}), R"({"q":"a\u003eb"})");
}

// Works on a temporary skills folder, with the process moved into its parent directory for the
// length of each test.
class DraftFiles : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    fs::create_directories(dir_.path() / "skills");
    // Read before the move, as TearDown needs it to go back.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // The working directory belongs to the whole process, so later tests would otherwise start in
  // this test's temporary folder.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Puts in the row that a failed write has to take back. The insert must report true, so calling
  // this again for a name also proves that its earlier row is gone.
  void register_draft(const std::string& name) {
    const std::vector<std::string> servers{"gmail"};
    auto inserted = db_->insert_skill_draft(name, "d", "autonomous/" + name + "/SKILL.md",
                                            "autonomous", servers, "h", "{}");
    ASSERT_TRUE(inserted && *inserted);
  }
  std::string rows(const std::string& name) {
    return one(*db_, "SELECT count(*) FROM skills_registry WHERE name = '" + name + "'");
  }
  fs::path folder(const std::string& name) { return dir_.path() / "skills" / "autonomous" / name; }

  fs::path old_cwd_;
};

TEST_F(DraftFiles, WritesTheFilesAndLeavesNoTemporaries) {
  register_draft("auto-a-111111");
  ASSERT_TRUE(write_draft_files(*db_, "auto-a-111111", "---\nname: a\n---\nbody\n", std::nullopt));
  EXPECT_EQ(read_file(folder("auto-a-111111") / "SKILL.md"), "---\nname: a\n---\nbody\n");
  register_draft("auto-b-222222");
  ASSERT_TRUE(write_draft_files(*db_, "auto-b-222222", "skill\n", std::string("{\n  \"a\": 1\n}")));
  EXPECT_EQ(read_file(folder("auto-b-222222") / "actions.json"), "{\n  \"a\": 1\n}");
  // A temporary file left behind by either write would show up in this listing.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder("auto-b-222222")))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorted by bytes, the capital "S" comes before "a".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SKILL.md", "actions.json"}));
  EXPECT_EQ(rows("auto-a-111111"), "1");
  EXPECT_EQ(rows("auto-b-222222"), "1");
}

TEST_F(DraftFiles, AFileWhereTheFolderGoesForgetsTheRowUntilItIsGone) {
  // A regular file in the place of the parent folder makes the creation of the draft's folder
  // fail.
  dir_.write("skills/autonomous", "not a folder");
  register_draft("auto-c-333333");
  auto failed = write_draft_files(*db_, "auto-c-333333", "skill\n", std::nullopt);
  ASSERT_FALSE(failed);
  // The message is the outermost context alone, without the system's reason.
  EXPECT_EQ(failed.error().message(), "create skills/autonomous/auto-c-333333 dir");
  EXPECT_EQ(rows("auto-c-333333"), "0");

  // With the obstacle gone, the same name can be registered and written again, so the failure left
  // nothing in the way.
  fs::remove(dir_.path() / "skills" / "autonomous");
  register_draft("auto-c-333333");
  ASSERT_TRUE(write_draft_files(*db_, "auto-c-333333", "skill\n", std::nullopt));
  EXPECT_EQ(read_file(folder("auto-c-333333") / "SKILL.md"), "skill\n");
  EXPECT_EQ(rows("auto-c-333333"), "1");
}

TEST_F(DraftFiles, AFileThatCannotBeWrittenForgetsTheRow) {
  register_draft("auto-d-444444");
  // A directory already has the file's name, and a rename cannot put a file over a directory.
  fs::create_directories(folder("auto-d-444444") / "SKILL.md");
  auto skill_failed = write_draft_files(*db_, "auto-d-444444", "skill\n", std::nullopt);
  ASSERT_FALSE(skill_failed);
  EXPECT_EQ(skill_failed.error().message(), "write SKILL.md");
  EXPECT_EQ(rows("auto-d-444444"), "0");

  register_draft("auto-e-555555");
  // SKILL.md is written first and succeeds here, so this failure also has to remove a finished
  // file, which the last check looks for.
  fs::create_directories(folder("auto-e-555555") / "actions.json");
  auto actions_failed = write_draft_files(*db_, "auto-e-555555", "skill\n", std::string("{}"));
  ASSERT_FALSE(actions_failed);
  EXPECT_EQ(actions_failed.error().message(), "write actions.json");
  EXPECT_EQ(rows("auto-e-555555"), "0");
  EXPECT_FALSE(fs::exists(folder("auto-e-555555") / "SKILL.md"));
}

TEST_F(DraftFiles, OnlyADraftRowIsForgotten) {
  // Inserted by plain SQL and not as a draft. The write below fails and runs the same undo, which
  // must leave this row alone.
  orv::testing::exec(*db_,
                     "INSERT INTO skills_registry (name, file_path) VALUES ('kept', "
                     "'autonomous/kept/SKILL.md')");
  dir_.write("skills/autonomous", "not a folder");
  ASSERT_FALSE(write_draft_files(*db_, "kept", "skill\n", std::nullopt));
  EXPECT_EQ(rows("kept"), "1");
}

}  // namespace
}  // namespace orv::skill_proposer
