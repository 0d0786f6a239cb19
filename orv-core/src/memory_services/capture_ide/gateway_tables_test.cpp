// The capture's writes into a gateway.db made as the console makes it.
#include "capture_ide/gateway_tables.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::capture_ide {
namespace {

namespace fs = std::filesystem;
using orv::testing::gateway_catalogue;
using orv::testing::gateway_conversations;
using orv::testing::gateway_exec;
using orv::testing::gateway_messages;
using orv::testing::TempDir;

class GatewayTables : public ::testing::Test {
 protected:
  void SetUp() override { orv::testing::create_gateway_db(file_); }

  GatewayDb open() {
    auto db = GatewayDb::open(file_);
    EXPECT_TRUE(db) << db.error().chain();
    return *std::move(db);
  }

  TempDir dir_;
  fs::path file_ = orv::testing::gateway_db_under(dir_.path());
};

TEST(GatewayTablesOpen, NeverCreatesTheFile) {
  TempDir dir;
  const fs::path file = orv::testing::gateway_db_under(dir.path());
  auto missing = GatewayDb::open(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "gateway.db not found at " + file.string() +
                                         " — start the gateway once so its schema exists");
  EXPECT_FALSE(fs::exists(file));

  // There, but not openable.
  fs::create_directories(file);
  auto unusable = GatewayDb::open(file);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().message(), "open gateway.db rw at " + file.string());
  EXPECT_FALSE(unusable.error().causes().empty());
}

TEST_F(GatewayTables, ConversationRowsKeepWhatTheyHadAndGainAMissingProject) {
  const auto catalogue = gateway_catalogue(file_);
  GatewayDb db = open();
  ASSERT_TRUE(db.upsert_conversation({"ide:cc:a", "First title", "capture:ide:cc", std::nullopt}));
  gateway_exec(file_,
               "UPDATE gateway_conversations SET created_at = '2020-01-01 00:00:00', "
               "updated_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(db.upsert_conversation({"ide:cc:a", "Second title", "capture:ide:x", "p1"}));
  ASSERT_TRUE(db.upsert_conversation({"ide:cc:a", "Third title", "capture:ide:y", "p2"}));
  ASSERT_TRUE(db.upsert_conversation({"ide:cc:b", "Other", "capture:ide:cc", "p2"}));

  const auto rows = gateway_conversations(file_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "First title");
  EXPECT_EQ(rows[0].source, "capture:ide:cc");
  EXPECT_EQ(rows[0].project_id, "p1");
  EXPECT_EQ(rows[0].created_at, "2020-01-01 00:00:00");
  EXPECT_NE(rows[0].updated_at, "2020-01-01 00:00:00");
  EXPECT_EQ(rows[1].project_id, "p2");
  EXPECT_EQ(rows[1].created_at, rows[1].updated_at);
  // The console's own columns keep their defaults; no table was made or changed.
  auto conn = sqlite::Connection::open_read_only(file_.string());
  ASSERT_TRUE(conn);
  EXPECT_EQ(
      conn->query_optional_text("SELECT group_concat(conversation_type) FROM gateway_conversations")
          .value_or(std::nullopt),
      "chat,chat");
  EXPECT_EQ(gateway_catalogue(file_), catalogue);
}

TEST_F(GatewayTables, MessagesTakeTheirTimeOrTheDatabases) {
  GatewayDb db = open();
  ASSERT_TRUE(db.upsert_conversation({"ide:cc:a", "T", "capture:ide:cc", std::nullopt}));
  auto first = db.insert_message({"ide:cc:a", "user", "hello there", "2026-07-17 08:05:09"});
  auto second = db.insert_message({"ide:cc:a", "assistant", "general kenobi", std::nullopt});
  ASSERT_TRUE(first && second);
  EXPECT_LT(*first, *second);

  const auto rows = gateway_messages(file_, "ide:cc:a");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, *first);
  EXPECT_EQ(rows[0].role, "user");
  EXPECT_EQ(rows[0].content, "hello there");
  EXPECT_EQ(rows[0].created_at, "2026-07-17 08:05:09");
  EXPECT_EQ(rows[1].role, "assistant");
  auto conn = sqlite::Connection::open_read_only(file_.string());
  ASSERT_TRUE(conn);
  EXPECT_EQ(
      conn->query_int("SELECT created_at >= datetime('now', '-5 seconds') FROM gateway_messages "
                      "WHERE role = 'assistant'")
          .value_or(0),
      1);
}

TEST_F(GatewayTables, AFailedTransactionLeavesNothing) {
  GatewayDb db = open();
  // The body's own failure, and a failing statement inside it.
  auto own = db.transaction([&]() -> Status {
    if (auto st = db.upsert_conversation({"ide:cc:a", "T", "capture:ide:cc", std::nullopt}); !st)
      return st;
    if (auto m = db.insert_message({"ide:cc:a", "user", "kept?", std::nullopt}); !m)
      return fail(m.error());
    return fail("stop");
  });
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), "stop");
  gateway_exec(file_,
               "CREATE TRIGGER no_tools BEFORE INSERT ON gateway_messages "
               "WHEN NEW.role = 'tool' BEGIN SELECT RAISE(ABORT, 'no tools'); END;");
  auto statement = db.transaction([&]() -> Status {
    if (auto st = db.upsert_conversation({"ide:cc:b", "T", "capture:ide:cc", std::nullopt}); !st)
      return st;
    for (const char* role : {"user", "tool"})
      if (auto m = db.insert_message({"ide:cc:b", role, "text", std::nullopt}); !m)
        return fail(m.error());
    return {};
  });
  ASSERT_FALSE(statement);
  EXPECT_EQ(statement.error().message(), "no tools");
  EXPECT_TRUE(gateway_conversations(file_).empty());
  EXPECT_TRUE(gateway_messages(file_).empty());

  // And one that succeeds commits everything.
  ASSERT_TRUE(db.transaction([&]() -> Status {
    if (auto st = db.upsert_conversation({"ide:cc:c", "T", "capture:ide:cc", std::nullopt}); !st)
      return st;
    if (auto m = db.insert_message({"ide:cc:c", "user", "text", std::nullopt}); !m)
      return fail(m.error());
    return {};
  }));
  EXPECT_EQ(gateway_messages(file_).size(), 1u);
}

TEST(GatewayTablesSchema, OtherColumnsGiveTheDatabasesError) {
  TempDir dir;
  const fs::path file = orv::testing::gateway_db_under(dir.path());
  orv::testing::create_gateway_db(
      file,
      "CREATE TABLE gateway_conversations (id TEXT PRIMARY KEY, name TEXT);"
      "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, conversation_id TEXT, body TEXT);");
  auto db = GatewayDb::open(file);
  ASSERT_TRUE(db) << db.error().chain();
  auto conversation = db->upsert_conversation({"ide:cc:a", "T", "capture:ide:cc", std::nullopt});
  ASSERT_FALSE(conversation);
  EXPECT_EQ(conversation.error().message(), "no such column: updated_at");
  auto message = db->insert_message({"ide:cc:a", "user", "text", std::nullopt});
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().message(), "table gateway_messages has no column named role");
}

TEST(GatewayTablesProjects, TheLiveProjectHoldingAFolder) {
  TempDir dir;
  const fs::path file = orv::testing::gateway_db_under(dir.path());
  orv::testing::create_gateway_db(file);
  TempDir work;
  fs::create_directories(work.path() / "app" / "src");
  fs::create_directories(work.path() / "old");
  orv::testing::add_gateway_project(file, "p_app", "App", (work.path() / "app").string());
  orv::testing::add_gateway_project(file, "p_old", "Old", (work.path() / "old").string(),
                                    "2026-01-01 00:00:00");
  orv::testing::ScopedEnv on("ORV_IDE_PROJECT_MAP", nullptr);
  EXPECT_EQ(project_id_for_folder(dir.path(), (work.path() / "app" / "src").string()), "p_app");
  EXPECT_EQ(project_id_for_folder(dir.path(), (work.path() / "old").string()), std::nullopt);
  EXPECT_EQ(project_id_for_folder(dir.path(), work.path().string()), std::nullopt);
  orv::testing::ScopedEnv off("ORV_IDE_PROJECT_MAP", "0");
  EXPECT_EQ(project_id_for_folder(dir.path(), (work.path() / "app").string()), std::nullopt);
}

}  // namespace
}  // namespace orv::capture_ide
