#include "agents/detect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"

namespace orv::agents {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AgentDetect, TableHostsThenSweptFoldersWithTheirRecords) {
  TempDir home;
  home.write(".codex/sessions/a.jsonl", "{\"role\":\"user\",\"content\":\"x\"}\n");
  home.write(".work buddy/s/one.jsonl",
             "{\"role\":\"user\",\"content\":\"hi\"}\n"
             "{\"type\":\"assistant\",\"message\":{\"content\":\"hello\"}}\n"
             "{\"role\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\"}]}}\n"
             "{\"role\":\"tool\"}\n"
             "not json\n");
  home.write(".aider/notes.txt", "no sessions");
  home.write(".cache/x.jsonl", "{\"role\":\"user\"}\n");
  home.write("plain/x.jsonl", "{\"role\":\"user\"}\n");
  home.write(".bee/x.jsonl", "{\"role\":\"human\"}\n");

  auto rows = detect(home.path());
  const char* keys[] = {"claude-code", "codex", "openclaw", "cursor", "cola", "workbuddy",
                        "hermes",      "kimi",  "qwen",     "gemini", ".bee", ".work buddy"};
  ASSERT_EQ(rows.size(), std::size(keys));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].key, keys[i]) << i;

  EXPECT_TRUE(rows[1].known);
  EXPECT_EQ(rows[1].display, "Codex");
  EXPECT_EQ(rows[1].path, (home.path() / ".codex").string());
  EXPECT_EQ(rows[0].path, std::nullopt);
  EXPECT_EQ(rows[6].display, "Hermes Agent");

  const DetectRow& buddy = rows[11];
  EXPECT_FALSE(buddy.known);
  EXPECT_EQ(buddy.display, ".work buddy");
  EXPECT_EQ(buddy.path, (home.path() / ".work buddy").string());
  EXPECT_EQ(buddy.message_records, 2u);
  EXPECT_EQ(rows[10].message_records, 1u);
}

TEST(AgentDetect, SampleTakesTheFirst200LinesOfTheThreeNewestFiles) {
  TempDir home;
  const std::string record = "{\"role\":\"user\",\"content\":\"hi\"}\n";
  std::string long_file;
  for (int i = 0; i < 250; ++i) long_file += record;
  // Empty lines count toward the 200.
  home.write(".agent/a/long.jsonl", "\n\n" + long_file);
  home.write(".agent/b.jsonl", record);
  home.write(".agent/c.jsonl", record);
  const fs::path oldest = home.write(".agent/d/e/old.jsonl", record + record);
  fs::last_write_time(oldest, fs::file_time_type::clock::now() - std::chrono::hours(5));
  fs::create_directory_symlink(home.path() / ".agent", home.path() / ".agent/a/cycle");
  EXPECT_EQ(sampled_message_records(home.path() / ".agent"), 198u + 1 + 1);
}

}  // namespace
}  // namespace orv::agents
