// A gateway.db holding only the tables the skill proposer reads
// (gateway_tool_trajectories, gateway_conversations, gateway_settings) with
// only the columns it names, under <root>/MCP-servers/orv-console/, and
// helpers to insert trajectory and conversation rows. Older files are made
// by leaving out the conversations table or the later trajectory columns.
// Header-only, on the RAII SQLite layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "sqlite/sqlite.h"

namespace orv::testing {

// Which parts of the gateway's schema the file has; the default is today's.
struct GatewayShape {
  bool conversations = true;   // gateway_conversations
  bool real_ask_gate = true;   // learnable_reason, credited_from
  bool chain = true;           // prev_trajectory_id, carried_values
};

// A file without gateway_conversations, as older gateways left it.
inline constexpr GatewayShape kGatewayWithoutConversations{false, true, true};

inline std::filesystem::path trajectory_gateway_path(const std::filesystem::path& root) {
  return root / "MCP-servers" / "orv-console" / "gateway.db";
}

inline sqlite::Connection open_trajectory_gateway(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite);
  if (!conn) {
    ADD_FAILURE() << "open " << file << ": " << conn.error().chain();
    return {};
  }
  return std::move(*conn);
}

// Creates the file (and its folders) under `root`; returns its path.
inline std::filesystem::path make_trajectory_gateway(const std::filesystem::path& root,
                                                     GatewayShape shape = {}) {
  const auto file = trajectory_gateway_path(root);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
  if (!conn) {
    ADD_FAILURE() << "create " << file << ": " << conn.error().chain();
    return file;
  }
  std::string schema =
      "CREATE TABLE gateway_tool_trajectories (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  conversation_id TEXT,\n"
      "  prompt_excerpt TEXT,\n"
      "  steps_json TEXT,\n"
      "  steps_shape_hash TEXT,\n"
      "  step_count INTEGER,\n"
      "  had_workaround INTEGER,\n"
      "  created_at TEXT,\n"
      "  outcome TEXT,\n"
      "  user_signal TEXT,\n";
  if (shape.real_ask_gate) schema += "  learnable_reason TEXT,\n  credited_from TEXT,\n";
  if (shape.chain) schema += "  prev_trajectory_id INTEGER,\n  carried_values TEXT,\n";
  schema +=
      "  proposed_skill TEXT\n"
      ");\n"
      "CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT);\n";
  if (shape.conversations) schema += "CREATE TABLE gateway_conversations (id TEXT PRIMARY KEY, source TEXT);\n";
  if (auto st = conn->execute_batch(schema); !st) ADD_FAILURE() << schema << ": " << st.error().chain();
  return file;
}

// One trajectory row. Every column is settable; an unset optional is NULL.
// created_at is the text the gateway writes ("YYYY-MM-DD HH:MM:SS"); NULL
// when unset. The columns of a part the file lacks must stay unset.
struct TrajectoryRow {
  std::optional<std::int64_t> id = std::nullopt;  // the table's next id when unset
  std::optional<std::string> conversation_id = "web:c1";
  std::optional<std::string> prompt_excerpt = std::nullopt;
  std::optional<std::string> steps_json = "[]";
  std::optional<std::string> steps_shape_hash = std::nullopt;
  std::optional<std::int64_t> step_count = std::nullopt;
  std::optional<std::int64_t> had_workaround = std::nullopt;
  std::optional<std::string> created_at = std::nullopt;
  std::optional<std::string> outcome = std::nullopt;
  std::optional<std::string> user_signal = std::nullopt;
  std::optional<std::string> learnable_reason = std::nullopt;
  std::optional<std::string> credited_from = std::nullopt;
  std::optional<std::int64_t> prev_trajectory_id = std::nullopt;
  std::optional<std::string> carried_values = std::nullopt;
  std::optional<std::string> proposed_skill = std::nullopt;
};

// Inserts `row` (only the columns the file has when `shape` says it lacks
// some); returns its id.
inline std::int64_t add_trajectory(const std::filesystem::path& file, const TrajectoryRow& row,
                                   GatewayShape shape = {}) {
  auto conn = open_trajectory_gateway(file);
  if (!conn.valid()) return 0;
  std::string columns =
      "id, conversation_id, prompt_excerpt, steps_json, steps_shape_hash, step_count, "
      "had_workaround, created_at, outcome, user_signal, proposed_skill";
  std::string values = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11";
  if (shape.real_ask_gate) {
    columns += ", learnable_reason, credited_from";
    values += ", ?12, ?13";
  }
  if (shape.chain) {
    columns += ", prev_trajectory_id, carried_values";
    values += ", ?14, ?15";
  }
  const std::string sql =
      "INSERT INTO gateway_tool_trajectories (" + columns + ") VALUES (" + values + ")";
  auto st = conn.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().chain();
    return 0;
  }
  auto bound = st->bind_all(row.id, row.conversation_id, row.prompt_excerpt, row.steps_json,
                            row.steps_shape_hash, row.step_count, row.had_workaround,
                            row.created_at, row.outcome, row.user_signal, row.proposed_skill);
  if (bound && shape.real_ask_gate) bound = st->bind(12, row.learnable_reason);
  if (bound && shape.real_ask_gate) bound = st->bind(13, row.credited_from);
  if (bound && shape.chain) bound = st->bind(14, row.prev_trajectory_id);
  if (bound && shape.chain) bound = st->bind(15, row.carried_values);
  if (!bound) {
    ADD_FAILURE() << "bind: " << bound.error().chain();
    return 0;
  }
  if (auto done = st->step(); !done) {
    ADD_FAILURE() << sql << ": " << done.error().chain();
    return 0;
  }
  return conn.last_insert_rowid();
}

inline void add_gateway_conversation(const std::filesystem::path& file, std::string_view id,
                                     std::optional<std::string> source) {
  auto conn = open_trajectory_gateway(file);
  if (!conn.valid()) return;
  if (auto r = conn.execute("INSERT INTO gateway_conversations (id, source) VALUES (?1, ?2)", id,
                            source);
      !r)
    ADD_FAILURE() << "insert conversation: " << r.error().chain();
}

// One column of one trajectory as text ("NULL" for a null), for checks that
// look at the file without the code under test.
inline std::string trajectory_column(const std::filesystem::path& file, std::int64_t id,
                                     std::string_view column) {
  auto conn = open_trajectory_gateway(file);
  if (!conn.valid()) return "";
  const std::string sql = "SELECT COALESCE(CAST(" + std::string(column) +
                          " AS TEXT), 'NULL') FROM gateway_tool_trajectories WHERE id = ?1";
  auto text = conn.query_optional_text(sql, id);
  if (!text) {
    ADD_FAILURE() << sql << ": " << text.error().chain();
    return "";
  }
  return text->value_or("NULL");
}

}  // namespace orv::testing
