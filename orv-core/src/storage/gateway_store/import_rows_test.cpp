/*
 * Checks deleting and reading imported conversations against real gateway files in temporary
 * directories. The fixture creates the schema and fills in conversations, the tests call the
 * functions by path, and the results are read back from the file through the gateway helpers.
 * Tests that need a missing or incomplete file stand outside the fixture and build their own path.
 * Together they pin down which ids a source matches, that a delete happens whole or not at all,
 * and how reading resumes past a watermark.
 */
#include "gateway_store/import_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_fixture.h"
#include "support/temp_dir.h"

namespace orv::gateway_store {
namespace {
namespace fs = std::filesystem;
using orv::testing::gateway_conversations;
using orv::testing::gateway_exec;
using orv::testing::gateway_messages;
using orv::testing::TempDir;

class ImportRows : public ::testing::Test {
 protected:
  void SetUp() override { orv::testing::create_gateway_db(file_); }

  // The conversation is inserted with OR IGNORE, so a second call with the same id only adds
  // messages. Their contents start again at "m0" on each call.
  void add(const std::string& conversation, int messages) {
    gateway_exec(file_, "INSERT OR IGNORE INTO gateway_conversations (id, source) VALUES ('" + conversation +
                            "', 'x')");
    for (int i = 0; i < messages; ++i)
      gateway_exec(file_, "INSERT INTO gateway_messages (conversation_id, role, content) VALUES ('" + conversation +
                              "', 'user', 'm" + std::to_string(i) + "')");
  }
  std::vector<std::string> conversation_ids() const {
    std::vector<std::string> ids;
    for (const auto& row : gateway_conversations(file_)) ids.push_back(row.id);
    return ids;
  }

  // Must be declared before file_, whose initializer uses its path.
  TempDir dir_;
  fs::path file_ = orv::testing::gateway_db_under(dir_.path());
};

// The prefix "import:claudeX:" starts like "import:claude" and shows that the colon ends the
// source name.
TEST_F(ImportRows, DeletesOnlyTheSourcesImportsWithTheirMessages) {
  add("import:claude:a", 2);
  add("import:claude:b", 1);
  add("import:chatgpt:a", 1);
  add("import:claudeX:a", 1);  // another source's prefix
  add("conv-native", 1);
  auto deleted = delete_import_conversations(file_, "claude");
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(conversation_ids(), (std::vector<std::string>{"conv-native", "import:chatgpt:a", "import:claudeX:a"}));
  for (const auto& m : gateway_messages(file_)) EXPECT_FALSE(m.conversation_id.starts_with("import:claude:"));
  // Six messages went in, and the three of the two deleted conversations are gone.
  EXPECT_EQ(gateway_messages(file_).size(), 3u);
}

// Unescaped, "a_b" would also match "axb", and "a%" would also match "az".
TEST_F(ImportRows, LikeWildcardsInTheSourceMatchOnlyThemselves) {
  add("import:a_b:1", 1);
  add("import:axb:1", 1);
  add("import:a%:1", 1);
  add("import:az:1", 1);
  // An error becomes 99, so it fails the comparison instead of passing for a count.
  ASSERT_EQ(delete_import_conversations(file_, "a_b").value_or(99), 1u);
  ASSERT_EQ(delete_import_conversations(file_, "a%").value_or(99), 1u);
  EXPECT_EQ(conversation_ids(), (std::vector<std::string>{"import:axb:1", "import:az:1"}));
  EXPECT_EQ(import_conversation_pattern("a_b%\\"), "import:a\\_b\\%\\\\:%");
}

// Deleting from a missing file is a success with nothing to do, while reading from one is an
// error.
TEST(ImportRowsFile, AMissingGatewayIsZeroAndStaysMissing) {
  TempDir dir;
  const fs::path file = dir.path() / "MCP-servers" / "orv-console" / "gateway.db";
  auto deleted = delete_import_conversations(file, "claude");
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_EQ(*deleted, 0u);
  EXPECT_FALSE(fs::exists(file));
  // The parent directory must not appear either.
  EXPECT_FALSE(fs::exists(file.parent_path()));

  auto read = import_messages_after(file, "claude", 0, 200);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().chain(), "gateway.db not found at " + file.string());
  EXPECT_FALSE(fs::exists(file));
}

TEST(ImportRowsFile, AFailedStepRollsTheWholeDeleteBack) {
  TempDir dir;
  const fs::path file = dir.path() / "gateway.db";
  // A file without the conversation table: the message delete runs, the
  // conversation delete fails.
  orv::testing::create_gateway_db(
      file, "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, conversation_id TEXT, role TEXT, content TEXT, "
            "created_at TEXT DEFAULT CURRENT_TIMESTAMP);"
            "INSERT INTO gateway_messages (conversation_id, role, content) VALUES ('import:claude:a', 'user', 'x');");
  // The message is deleted first and the missing table fails the second delete, so finding the
  // message again proves the rollback.
  auto deleted = delete_import_conversations(file, "claude");
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().chain().find("gateway_conversations"), std::string::npos) << deleted.error().chain();
  EXPECT_EQ(gateway_messages(file).size(), 1u);
}

TEST_F(ImportRows, WaitsForTheConsolesLock) {
  add("import:claude:a", 1);
  auto holder = orv::testing::open_gateway(file_);
  // A second connection holds the write lock for about 300 ms, well within the 5000 ms the delete
  // waits.
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder.execute_batch("COMMIT");
  });
  auto deleted = delete_import_conversations(file_, "claude");
  // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
  // program.
  release.join();
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_EQ(*deleted, 1u);
}

TEST_F(ImportRows, ReadsMessagesPastTheWatermarkInIdOrderUpToTheLimit) {
  add("import:claude:a", 2);  // ids 1, 2
  add("conv-native", 1);      // 3
  add("import:claude:b", 2);  // 4, 5
  add("import:claude:a", 1);  // 6
  // Starts past id 1 and takes three: 3 belongs to a native conversation and 6 lies beyond the
  // limit, which leaves 2, 4 and 5.
  auto rows = import_messages_after(file_, "claude", 1, 3);
  ASSERT_TRUE(rows) << rows.error().chain();
  std::vector<std::int64_t> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4, 5}));
  EXPECT_EQ((*rows)[1].conversation_id, "import:claude:b");
  EXPECT_EQ((*rows)[1].role, "user");
  EXPECT_EQ((*rows)[1].content, "m0");
  EXPECT_FALSE((*rows)[1].created_at.empty());

  auto rest = import_messages_after(file_, "claude", 5, 200);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().id, 6);
  // A watermark at the last id gives an empty list, not an error.
  EXPECT_TRUE(import_messages_after(file_, "claude", 6, 200)->empty());
}

}  // namespace
}  // namespace orv::gateway_store
