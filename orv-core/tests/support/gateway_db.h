// A stand-in for the outside gateway's database in a temporary project:
// <root>/MCP-servers/orv-console/gateway.db with the conversation and
// message tables the daemon reads and writes (and the message full-text
// table kept by trigger), so continuity turns and history searches run
// against a real SQLite file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "sqlite/sqlite.h"

namespace orv::testing {

inline constexpr const char* kGatewaySchemaSql = R"(
  CREATE TABLE gateway_conversations (
    id TEXT PRIMARY KEY,
    source TEXT,
    principal_id TEXT,
    conversation_type TEXT NOT NULL DEFAULT 'chat',
    deleted_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')));
  CREATE TABLE gateway_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id TEXT NOT NULL REFERENCES gateway_conversations(id),
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    principal_id TEXT,
    excluded_from_context INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')));
  CREATE VIRTUAL TABLE gateway_messages_fts USING fts5(content, content='gateway_messages',
                                                       content_rowid='id');
  CREATE TRIGGER gateway_messages_fts_ai AFTER INSERT ON gateway_messages BEGIN
    INSERT INTO gateway_messages_fts (rowid, content) VALUES (new.id, new.content);
  END;
)";

// The gateway's file under `root`, created with its tables.
inline std::filesystem::path make_gateway_db(const std::filesystem::path& root) {
  const std::filesystem::path path = root / "MCP-servers" / "orv-console" / "gateway.db";
  std::filesystem::create_directories(path.parent_path());
  auto conn = sqlite::Connection::open(path.native(), sqlite::kReadWrite | sqlite::kCreate);
  EXPECT_TRUE(conn) << conn.error().message();
  if (conn) {
    auto made = conn->execute_batch(kGatewaySchemaSql);
    EXPECT_TRUE(made) << made.error().message();
  }
  return path;
}

// One plain read-write connection to the gateway's file, for seeding and
// reading back.
inline sqlite::Connection open_gateway(const std::filesystem::path& path) {
  auto conn = sqlite::Connection::open(path.native(), sqlite::kReadWrite);
  EXPECT_TRUE(conn) << conn.error().message();
  return conn ? std::move(*conn) : sqlite::Connection{};
}

}  // namespace orv::testing
