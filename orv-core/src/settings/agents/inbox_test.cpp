// The agent inbox: the line format, the emptying past 102,400 bytes and
// the owner-only file.
#include "agents/inbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "support/temp_dir.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"

namespace orv::agent {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    EXPECT_NE(nl, std::string::npos) << "every record ends with a line feed";
    if (nl == std::string::npos) break;
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(AgentInbox, AppendsOneOwnerOnlyLineOfTsThenPrompt) {
  orv::testing::TempDir tmp;
  const mode_t old_mask = ::umask(022);
  const auto before = std::chrono::system_clock::now();
  append_inbox(tmp.path(), "say \"hi\"\nthen\tgo");
  append_inbox(tmp.path(), "second");
  ::umask(old_mask);
  const fs::path inbox = tmp.path() / ".orv" / "agent" / "inbox.jsonl";
  const auto lines = lines_of(orv::testing::read_file(inbox));
  ASSERT_EQ(lines.size(), 2u);
  const std::regex form(
      R"re(\{"ts":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?)\+00:00","prompt":"say \\"hi\\"\\nthen\\tgo"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
  const auto stamp = user_time::parse_db_datetime(m[1].str());
  ASSERT_TRUE(stamp);
  EXPECT_LE(std::chrono::abs(*stamp - before), std::chrono::seconds(5));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["prompt"], "second");

  struct stat st {};
  ASSERT_EQ(::stat(inbox.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AgentInbox, EmptiedFirstOnlyWhenLargerThan102400Bytes) {
  orv::testing::TempDir tmp;
  const fs::path inbox = tmp.path() / ".orv" / "agent" / "inbox.jsonl";
  tmp.write(".orv/agent/inbox.jsonl", std::string(102400, 'x'));
  append_inbox(tmp.path(), "kept");
  std::string text = orv::testing::read_file(inbox);
  EXPECT_TRUE(text.starts_with(std::string(102400, 'x') + "{\"ts\":"));

  tmp.write(".orv/agent/inbox.jsonl", std::string(102401, 'x'));
  append_inbox(tmp.path(), "alone");
  const auto lines = lines_of(orv::testing::read_file(inbox));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["prompt"], "alone");
}

}  // namespace
}  // namespace orv::agent
