// A gateway.db as the outside gateway console leaves it: its conversation,
// message (with the full-text table its two triggers keep), project,
// settings and extension-heartbeat tables (with a few columns of its own that the capture never
// names), created by hand, plus readers that look at the
// rows without going through the code under test. Header-only, on the
// RAII SQLite layer, so the tests of every layer from platform up can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sqlite/sqlite.h"

namespace orv::testing {

// Where the memory root keeps the console's database.
inline std::filesystem::path gateway_db_under(const std::filesystem::path& memory_root) {
  return memory_root / "MCP-servers" / "orv-console" / "gateway.db";
}

// The console's own schema for the tables the capture touches, in WAL mode
// as the console runs it. The extra columns (conversation_type,
// scope_filter_mode, deleted_at) catch an insert that does not name its
// columns; the AUTOINCREMENT message ids are the extractor's span values.
inline constexpr std::string_view kGatewaySchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  archived_at TEXT
);
INSERT INTO projects (id, name, root_path) VALUES ('proj_default', 'Default', NULL);
CREATE TABLE gateway_conversations (
  id TEXT PRIMARY KEY,
  title TEXT,
  source TEXT,
  principal_id TEXT,
  project_id TEXT REFERENCES projects(id),
  conversation_type TEXT NOT NULL DEFAULT 'chat',
  scope_filter_mode TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE gateway_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id TEXT NOT NULL REFERENCES gateway_conversations(id),
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  principal_id TEXT,
  excluded_from_context INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_gateway_messages_conversation ON gateway_messages(conversation_id, id);
CREATE VIRTUAL TABLE gateway_messages_fts USING fts5(content, content='gateway_messages',
                                                     content_rowid='id');
CREATE TRIGGER gateway_messages_fts_ai AFTER INSERT ON gateway_messages BEGIN
  INSERT INTO gateway_messages_fts (rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER gateway_messages_fts_ad AFTER DELETE ON gateway_messages BEGIN
  INSERT INTO gateway_messages_fts (gateway_messages_fts, rowid, content)
  VALUES ('delete', old.id, old.content);
END;
CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE capture_site_heartbeat (
  site TEXT PRIMARY KEY,
  last_seen_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  captures INTEGER NOT NULL DEFAULT 0
);
)sql";

inline sqlite::Connection open_gateway_fixture(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite);
  if (!conn) {
    ADD_FAILURE() << "open " << file << ": " << conn.error().chain();
    return {};
  }
  conn->set_busy_timeout(5000);
  return *std::move(conn);
}

inline void gateway_exec(const std::filesystem::path& file, std::string_view sql) {
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return;
  if (auto st = conn.execute_batch(sql); !st) ADD_FAILURE() << sql << ": " << st.error().chain();
}

// Creates `file` (and its folders) with the console's tables.
inline void create_gateway_db(const std::filesystem::path& file,
                              std::string_view schema = kGatewaySchema) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
  if (!conn) {
    ADD_FAILURE() << "create " << file << ": " << conn.error().chain();
    return;
  }
  if (auto st = conn->execute_batch(schema); !st)
    ADD_FAILURE() << "gateway schema: " << st.error().chain();
}

// The console's schema less one object (`type` "table" or "trigger"),
// as an older or unfinished console leaves the file.
inline void drop_gateway_object(const std::filesystem::path& file, std::string_view type,
                                std::string_view name) {
  gateway_exec(file, "DROP " + std::string(type) + " " + std::string(name));
}

// The console's schema without the full-text table and its two triggers.
inline void create_gateway_db_without_fts(const std::filesystem::path& file) {
  create_gateway_db(file);
  drop_gateway_object(file, "trigger", "gateway_messages_fts_ai");
  drop_gateway_object(file, "trigger", "gateway_messages_fts_ad");
  drop_gateway_object(file, "table", "gateway_messages_fts");
}

// The message ids the full-text table finds for an FTS5 `match`, in order.
inline std::vector<std::int64_t> gateway_fts_rowids(const std::filesystem::path& file,
                                                    std::string_view match) {
  std::vector<std::int64_t> out;
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return out;
  auto st = conn.prepare(
      "SELECT rowid FROM gateway_messages_fts WHERE gateway_messages_fts MATCH ?1 ORDER BY rowid");
  if (!st) {
    ADD_FAILURE() << st.error().chain();
    return out;
  }
  (void)st->bind(1, match);
  for (auto row = st->step(); row && *row; row = st->step()) out.push_back(st->column_int(0));
  return out;
}

inline void add_gateway_project(const std::filesystem::path& file, std::string_view id,
                                std::string_view name, std::string_view root_path,
                                std::optional<std::string_view> archived_at = std::nullopt) {
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return;
  auto st = conn.prepare(
      "INSERT INTO projects (id, name, root_path, archived_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) {
    ADD_FAILURE() << st.error().chain();
    return;
  }
  (void)st->bind_all(id, name, root_path, archived_at);
  if (auto r = st->step(); !r) ADD_FAILURE() << r.error().chain();
}

inline void set_gateway_setting(const std::filesystem::path& file, std::string_view key,
                                std::string_view value) {
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return;
  if (auto r = conn.execute("INSERT OR REPLACE INTO gateway_settings (key, value) VALUES (?1, ?2)",
                            key, value);
      !r)
    ADD_FAILURE() << r.error().chain();
}

// A heartbeat of the browser extension from `site` (for example
// "chatgpt.com"), as the console records one.
inline void add_site_heartbeat(const std::filesystem::path& file, std::string_view site) {
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return;
  if (auto r = conn.execute("INSERT OR REPLACE INTO capture_site_heartbeat (site) VALUES (?1)",
                            site);
      !r)
    ADD_FAILURE() << r.error().chain();
}

struct GatewayConversationFixtureRow {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> source;
  std::optional<std::string> project_id;
  std::string created_at;
  std::string updated_at;
};

struct GatewayMessageFixtureRow {
  std::int64_t id = 0;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::string created_at;
};

// Every conversation row, by id.
inline std::vector<GatewayConversationFixtureRow> gateway_conversations(
    const std::filesystem::path& file) {
  std::vector<GatewayConversationFixtureRow> out;
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return out;
  auto st = conn.prepare(
      "SELECT id, title, source, project_id, created_at, updated_at FROM gateway_conversations "
      "ORDER BY id");
  if (!st) {
    ADD_FAILURE() << st.error().chain();
    return out;
  }
  for (auto row = st->step(); row && *row; row = st->step()) {
    out.push_back({st->column_text(0), st->column_optional_text(1), st->column_optional_text(2),
                   st->column_optional_text(3), st->column_text(4), st->column_text(5)});
  }
  return out;
}

// The message rows in insertion order, of one conversation or of all.
inline std::vector<GatewayMessageFixtureRow> gateway_messages(
    const std::filesystem::path& file,
    std::optional<std::string_view> conversation_id = std::nullopt) {
  std::vector<GatewayMessageFixtureRow> out;
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return out;
  auto st = conn.prepare(
      "SELECT id, conversation_id, role, content, created_at FROM gateway_messages "
      "WHERE ?1 IS NULL OR conversation_id = ?1 ORDER BY id");
  if (!st) {
    ADD_FAILURE() << st.error().chain();
    return out;
  }
  (void)st->bind(1, conversation_id);
  for (auto row = st->step(); row && *row; row = st->step()) {
    out.push_back({st->column_int(0), st->column_text(1), st->column_text(2), st->column_text(3),
                   st->column_text(4)});
  }
  return out;
}

// The catalogue (type|name|sql of every entry, by name): equal before and
// after a capture when the capture created or altered nothing.
inline std::vector<std::string> gateway_catalogue(const std::filesystem::path& file) {
  std::vector<std::string> out;
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return out;
  auto st = conn.prepare(
      "SELECT type || '|' || name || '|' || ifnull(sql, '') FROM sqlite_master ORDER BY type, "
      "name");
  if (!st) {
    ADD_FAILURE() << st.error().chain();
    return out;
  }
  for (auto row = st->step(); row && *row; row = st->step()) out.push_back(st->column_text(0));
  return out;
}

// The gateway's file of the project `root` (MCP-servers/orv-console/
// gateway.db), created with its tables.
inline std::filesystem::path make_gateway_db(const std::filesystem::path& root) {
  const std::filesystem::path path = gateway_db_under(root);
  create_gateway_db(path);
  return path;
}

// One plain read-write connection to the gateway's file, for seeding and
// reading back.
inline sqlite::Connection open_gateway(const std::filesystem::path& path) {
  return open_gateway_fixture(path);
}

}  // namespace orv::testing
