// How the rows of the core file's list queries become records: one row
// decoder per query, for `collect_rows` (db/rows.h), and the statements they
// read.
//
// Decoders read only the columns of their statement, in its column order
// (embedding rows read their BLOB first), and apply no defaults: a NULL
// where a value is required, a value of another storage class, text that is
// not UTF-8 or a number out of range fails the row, and with it the list.
// Decoders keep no state; call them under the lock of the Database that
// prepared the statement.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

// One row of `hooks` as the hook lists return it.
struct HookRecord {
  std::int64_t id = 0;
  std::string name;
  std::string event_name;
  std::optional<std::string> matcher_type;
  std::optional<std::string> matcher_value;
  std::string hook_type;
  std::string hook_command;
  std::optional<std::string> hook_config;
  std::int32_t priority = 0;
  std::int32_t enabled = 0;

  friend bool operator==(const HookRecord&, const HookRecord&) = default;
};

// One routing embedding of a server's tool.
struct IntentEmbedding {
  std::string server_name;
  std::string tool_name;
  std::string source_text;
  std::vector<float> embedding;

  friend bool operator==(const IntentEmbedding&, const IntentEmbedding&) = default;
};

// One stored embedding as a walk sees it: views into the current row, valid
// for the visit only.
struct IntentEmbeddingView {
  std::string_view server_name;
  std::string_view tool_name;
  std::string_view source_text;
  std::span<const float> embedding;
};

// The row a view shows, copied.
IntentEmbedding owned(const IntentEmbeddingView& row);

// The column readers. Each accepts one storage class (optional text also
// NULL) and converts none into another.
Result<std::int64_t> read_integer_column(const Statement& st, int column);
Result<std::int32_t> read_small_integer_column(const Statement& st, int column);
Result<std::string> read_text_column(const Statement& st, int column);
Result<std::optional<std::string>> read_optional_text_column(const Statement& st, int column);
Result<std::string> read_bytes_column(const Statement& st, int column);

// Little-endian 32-bit floats packed in `bytes`; trailing bytes that do not
// fill a float are ignored.
std::vector<float> decode_embedding(std::string_view bytes);
// The same into `out` (resized to the float count), for a walk that reuses
// one buffer.
void decode_embedding_into(std::span<const std::byte> bytes, std::vector<float>& out);

// --- Row shapes, in column order ---
using IntentMappingRow = std::tuple<std::string, std::string, std::string, std::int32_t>;
using UserMessageRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::string,
                                  std::optional<std::string>>;
using ZoneTaskRow = std::tuple<std::int64_t, std::string, std::string>;
using DueTaskRow = std::tuple<std::int64_t, std::string, std::string, std::string>;
using TextPairRow = std::pair<std::string, std::string>;
using ScheduledTaskRow =
    std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::int32_t,
               std::int32_t, std::optional<std::string>, std::optional<std::string>>;
using ListedTaskRow = std::tuple<std::int64_t, std::string, std::string, std::string,
                                 std::optional<std::string>, std::optional<std::string>>;
using SkillEmbeddingRow = std::tuple<std::string, std::string, std::vector<float>>;

// --- Row decoders ---
// One text column: delivery targets, session ids, tool names, skill names.
Result<std::string> decode_text_row(const Statement& st);
Result<IntentMappingRow> decode_intent_mapping_row(const Statement& st);
Result<UserMessageRow> decode_user_message_row(const Statement& st);
Result<ZoneTaskRow> decode_zone_task_row(const Statement& st);
Result<DueTaskRow> decode_due_task_row(const Statement& st);
// (server_name, tool_name, source_text, embedding).
Result<IntentEmbedding> decode_intent_embedding(const Statement& st);
// The same row without copies: the texts point into the statement and the
// vector is decoded into `floats`, both valid until the next step.
Result<IntentEmbeddingView> read_intent_embedding(const Statement& st, std::vector<float>& floats);
// The ten hook columns (kHookColumns).
Result<HookRecord> decode_hook_record(const Statement& st);
// (keyword, server_name) and (keyword, tool_name).
Result<TextPairRow> decode_text_pair_row(const Statement& st);
Result<ScheduledTaskRow> decode_scheduled_task_row(const Statement& st);
Result<ListedTaskRow> decode_listed_task_row(const Statement& st);
// (skill_name, source_text, embedding).
Result<SkillEmbeddingRow> decode_skill_embedding_row(const Statement& st);
// An `open_loops` row (kOpenLoopsBaseSql) as a JSON object of its ten
// columns; "ref" and "snoozes" hold their text parsed as JSON (null and []
// when NULL or not JSON).
Result<nlohmann::json> decode_open_loop(const Statement& st);

// --- The statements, where they are fixed texts ---
inline constexpr std::string_view kRecentDeliveryTargetsSql =
    "SELECT delivered_to FROM scheduled_task_runs WHERE delivered_to IS NOT NULL AND delivered_to "
    "!= '' AND "
    "delivery_ok IS NOT 0 ORDER BY id DESC LIMIT ?1";
inline constexpr std::string_view kListIntentMappingsSql =
    "SELECT keyword, server_name, tool_name, priority FROM intent_mappings ORDER BY priority DESC, "
    "keyword";
inline constexpr std::string_view kUserMessagesAfterSql =
    "SELECT id, turn_id, conversation_id, source, at, payload FROM turn_events WHERE kind = "
    "'user/message' AND "
    "id > ?1 ORDER BY id LIMIT ?2";
inline constexpr std::string_view kOldSessionIdsSql =
    "SELECT session_id FROM conversation_sessions\nWHERE start_time < datetime('now', ?1)";
inline constexpr std::string_view kEnabledTasksInTimezoneSql =
    "SELECT id, schedule, schedule_type FROM scheduled_tasks WHERE enabled = 1 AND timezone = ?1";
inline constexpr std::string_view kDueTasksSql =
    "SELECT id, name, payload_type, payload FROM scheduled_tasks WHERE enabled = 1 AND "
    "(next_run_at IS NULL OR "
    "next_run_at <= ?1) ORDER BY next_run_at";
inline constexpr std::string_view kIntentEmbeddingsSql =
    "SELECT server_name, tool_name, source_text, embedding FROM intent_embeddings";
inline constexpr std::string_view kServerToolNamesSql =
    "SELECT name FROM tools WHERE server_id = ?1";
// Followed by "FROM hooks ..." of the caller.
inline constexpr std::string_view kHookColumns =
    "SELECT id, name, event_name, matcher_type, matcher_value, hook_type, hook_command, "
    "hook_config, priority, "
    "enabled";
inline constexpr std::string_view kAllHooksSql =
    "SELECT id, name, event_name, matcher_type, matcher_value, hook_type, hook_command, "
    "hook_config, priority, "
    "enabled FROM hooks ORDER BY event_name, priority, id";
inline constexpr std::string_view kEventHooksSql =
    "SELECT id, name, event_name, matcher_type, matcher_value, hook_type, hook_command, "
    "hook_config, priority, "
    "enabled FROM hooks WHERE event_name = ?1 ORDER BY priority, id";
inline constexpr std::string_view kIntentKeywordsSql =
    "SELECT keyword, server_name FROM intent_mappings";
inline constexpr std::string_view kServerIntentMappingsSql =
    "SELECT keyword, tool_name FROM intent_mappings WHERE server_name = ?1 ORDER BY tool_name, "
    "keyword";
inline constexpr std::string_view kListScheduledTasksSql =
    "SELECT id, name, schedule, schedule_type, payload, enabled, one_shot, next_run_at, "
    "last_run_at FROM "
    "scheduled_tasks ORDER BY id";
// Followed by the caller's filters and "ORDER BY (due_at IS NULL), due_at, id".
inline constexpr std::string_view kOpenLoopsBaseSql =
    "SELECT id, kind, ref, source_turn, host_opened, opened_at, due_at, closed_at, closed_by, "
    "snoozes FROM "
    "open_loops WHERE 1=1";
inline constexpr std::string_view kListedTasksSql =
    "SELECT id, name, schedule, schedule_type, timezone, next_run_at FROM scheduled_tasks WHERE "
    "enabled = 1 AND "
    "schedule_type IN ('cron', 'at') ORDER BY name ASC";
inline constexpr std::string_view kSkillEmbeddingsSql =
    "SELECT e.skill_name, e.source_text, e.embedding FROM skill_embeddings e\nJOIN skills_registry "
    "s ON s.name = "
    "e.skill_name\nWHERE s.is_active = 1";
inline constexpr std::string_view kActiveSkillNamesSql =
    "SELECT name FROM skills_registry WHERE COALESCE(is_active, 1) = 1 ORDER BY name";

}  // namespace orv::db
