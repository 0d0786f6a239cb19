// The building blocks of passive IDE capture: writing one captured
// conversation into the gateway's conversation tables, the per-store
// watermarks in the core database's `metadata`, reading an editor state
// database, turning transcript lines and Hermes rows into turns, the noise
// filter, store ids, and the small rules every capture step shares (home
// folder, link-safe folder walks, watermark numbers, title prefixes).
//
// Every operation is synchronous and keeps no state between calls; those that
// need a database open their own connection and close it before returning
// (read_vscdb_value works on the caller's), so calls may run on any thread.
// Only insert_conversation and capture_cursor_set report failures; the others
// turn every failure into their empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/sqlite.h"
#include "util/error.h"

namespace orv::capture_ide {

// One turn of a captured conversation. `content` is trimmed and at least 8
// bytes long; `timestamp` is "YYYY-MM-DD HH:MM:SS" (ms_to_timestamp) or the
// store's own text, absent for most transcript turns.
struct CapturedTurn {
  std::string role;
  std::string content;
  std::optional<std::string> timestamp;
  friend bool operator==(const CapturedTurn&, const CapturedTurn&) = default;
};

// The counters of one capture pass; every step adds to them.
struct CaptureStats {
  std::uint64_t stores_scanned = 0;
  std::uint64_t new_turns = 0;
  std::uint64_t conversations_touched = 0;
  std::uint64_t skipped_up_to_date = 0;
  friend bool operator==(const CaptureStats&, const CaptureStats&) = default;
};

// Where one pass reads and writes: G (gateway.db), C (orv-core.db) and the
// project folder that project lookups start from.
struct CapturePaths {
  std::filesystem::path gateway_db;
  std::filesystem::path core_db;
  std::filesystem::path project_folder;
};

// Writes the conversation "ide:<source>:<conversation_key>" (source
// "capture:ide:<source>") and one `gateway_messages` row per turn, in order,
// all in one transaction: on any failure nothing of this call stays. An
// existing conversation keeps its title, source and created_at, gets a fresh
// updated_at, and takes `project_id` only while it has none. NUL characters
// are removed from contents; a turn without timestamp is stamped with the
// database's CURRENT_TIMESTAMP. Returns the number of message rows written; 0
// at once, without touching anything, for an empty turn list.
// Errors: "gateway.db not found at <path> — start the gateway once so its
// schema exists"; "open gateway.db rw at <path>" over the cause; the
// database's own error for a failing statement.
Result<std::uint64_t> insert_conversation(const std::filesystem::path& gateway_db_path,
                                          std::string_view source,
                                          std::string_view conversation_key, std::string_view title,
                                          std::span<const CapturedTurn> turns,
                                          const std::optional<std::string>& project_id);

// The watermark text stored under `key` in the `metadata` table of the core
// database at `core_db_path`; nothing when the file, the table, the row or a
// text value is missing.
std::optional<std::string> capture_cursor_get(const std::filesystem::path& core_db_path,
                                              std::string_view key);

// Stores `value` under `key`, replacing an older one. A failure is returned,
// so that a pass never goes on believing a store was marked as read.
Status capture_cursor_set(const std::filesystem::path& core_db_path, std::string_view key,
                          std::string_view value);

// An editor state database (`state.vscdb`) opened by the caller, with the one
// prepared statement its reads share. Destroy it before reusing `connection`.
struct VscdbReader {
  explicit VscdbReader(sqlite::Connection& connection) : connection(&connection) {}
  sqlite::Connection* connection;
  std::optional<sqlite::Statement> item_query;  // prepared on first use
};

// The elements of the JSON array stored as text under `key` in `ItemTable`;
// empty when there is no such table or row, the value is not text, not JSON,
// or not an array.
std::vector<nlohmann::json> read_vscdb_value(VscdbReader& db, std::string_view key);

// The user and assistant turns of JSON-lines transcript text, in line order
// (noise, short and other-role lines left out).
std::vector<CapturedTurn> read_jsonl_session(std::string_view text);

// The text of one part of a stored chat message: the "text" member of an
// object whose "type" is exactly "text" (nothing when that member is not a
// string), a string part itself; nothing for any other value.
std::optional<std::string> part_text(const nlohmann::json& part);

// One Hermes message row as a turn: structured JSON content reduced to its
// texts, `timestamp_secs` as ms_to_timestamp of its milliseconds; nothing for
// short or noise content. The role passes through unchanged.
std::optional<CapturedTurn> hermes_row_to_turn(std::string_view role, std::string_view content,
                                               double timestamp_secs);

// True when the first 200 characters of `text` hold a command echo or
// injected-context marker.
bool is_noise_turn(std::string_view text);

// The Claude Code transcripts: every "*.jsonl" under ~/.claude/projects at any
// depth, depth first in listing order, without those last modified more than
// `since_hours` hours ago (0: no window).
std::vector<std::filesystem::path> claude_session_files(std::uint64_t since_hours);

// The first 12 lowercase hex digits of the SHA-256 of `text`.
std::string short_id(std::string_view text);

// The "cwd" most often named by the lines of a transcript; nothing when none.
std::optional<std::string> session_cwd(std::string_view text);

// Milliseconds since 1970 UTC as "YYYY-MM-DD HH:MM:SS" (floored to the
// second); empty outside the calendar's range.
std::string ms_to_timestamp(std::int64_t ms);

// ---- Rules the capture steps share ----

// The person's home folder ($HOME); nothing when it is unset or empty.
std::optional<std::filesystem::path> home_folder();

// The store id of a store: short_id of its full path as text, invalid UTF-8
// replaced by U+FFFD.
std::string store_id(const std::filesystem::path& store);

// A watermark's unsigned value: decimal digits with one optional leading "+";
// anything else, an absent value and values above 2^64 - 1 give 0.
std::uint64_t unsigned_mark(const std::optional<std::string>& text);
// A watermark's signed value: an optional sign and decimal digits fitting 64
// bits; anything else gives 0.
std::int64_t signed_mark(const std::optional<std::string>& text);

// At most the first `max_bytes` bytes of `name`, cut back to a character
// boundary.
std::string name_prefix(std::string_view name, std::size_t max_bytes);

// Every "*.jsonl" file at any depth under `root`, following links to folders
// but entering each folder once (by device and inode), so a link cycle ends
// the walk. Folders are taken from a stack (the last pushed first); folders
// that cannot be listed contribute nothing.
std::vector<std::filesystem::path> jsonl_files_any_depth(const std::filesystem::path& root);

}  // namespace orv::capture_ide
