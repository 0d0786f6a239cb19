// The three tables of the gateway's gateway.db that a console skill lives
// in (skills_meta with a unique name, gateway_conversations,
// skill_console_bindings), created by hand as the gateway leaves them, with
// a few columns of the gateway's own that no insert names. Header-only, on
// the RAII SQLite layer; opened, written and created through the gateway
// fixture (gateway_exec writes to it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/gateway_fixture.h"

namespace orv::testing {

inline constexpr std::string_view kConsoleSkillsSchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE skills_meta (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  prompt_template TEXT NOT NULL,
  schedule_cron TEXT,
  output_format TEXT NOT NULL DEFAULT 'markdown',
  principal_id TEXT,
  prefer_model TEXT,
  delivery_mode TEXT NOT NULL DEFAULT 'console',
  delivery_target TEXT,
  required_tools TEXT,
  parameters_json TEXT,
  history_window INTEGER NOT NULL DEFAULT 0,
  ephemeral INTEGER NOT NULL DEFAULT 0,
  stopping_points_json TEXT,
  current_phase INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE gateway_conversations (
  id TEXT PRIMARY KEY,
  title TEXT,
  source TEXT,
  sender_name TEXT,
  principal_id TEXT,
  conversation_type TEXT NOT NULL DEFAULT 'chat',
  deleted_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE skill_console_bindings (
  conversation_id TEXT NOT NULL REFERENCES gateway_conversations(id),
  skill_id INTEGER NOT NULL REFERENCES skills_meta(id),
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (conversation_id, skill_id)
);
)sql";

// Creates `file` (and its folders) with the three tables.
inline void create_console_skills_db(const std::filesystem::path& file) {
  create_gateway_db(file, kConsoleSkillsSchema);
}

// Every row of `sql`, its columns joined by "|" ("NULL" for a null).
inline std::vector<std::string> console_skills_rows(const std::filesystem::path& file, std::string_view sql) {
  std::vector<std::string> rows;
  auto conn = open_gateway_fixture(file);
  if (!conn.valid()) return rows;
  auto st = conn.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().chain();
    return rows;
  }
  for (;;) {
    auto row = st->step();
    if (!row) {
      ADD_FAILURE() << sql << ": " << row.error().chain();
      break;
    }
    if (!*row) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i > 0) line += "|";
      line += st->column_is_null(i) ? std::string("NULL") : st->column_text(i);
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

}  // namespace orv::testing
