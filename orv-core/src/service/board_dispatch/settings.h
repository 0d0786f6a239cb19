// The dispatcher's small questions: the switches it reads from the
// environment, the daily start counter kept in board_metadata, the backend
// and model a worker gets, and whether a dead worker's log shows a normal
// end. Nothing is cached: every call reads the environment, the store or
// the file anew. Thread-safe while nothing changes the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_database.h"
#include "board/board_records.h"
#include "util/error.h"

namespace orv::board::dispatcher {

// ORV_BOARD_PAUSE exactly "1", "true", "TRUE" or "True" (not trimmed).
bool is_paused();
// Off when ORV_STACK, trimmed, is "brand"; else ORV_BOARD_REAL_SPAWN,
// trimmed and ASCII lower-cased, is "1", "on", "yes" or "true".
bool real_spawn_enabled();
// ORV_BOARD_PLACEHOLDER_SPAWN is "1" once trimmed.
bool placeholder_spawn_enabled();
// ORV_BOARD_MAX_SPAWNS_PER_DAY as an unsigned 32-bit decimal (an optional
// leading "+", no white space); 10 when unset or invalid. 0 is a limit.
std::uint32_t max_spawns_per_day();

// An optional "+" then decimal digits within the unsigned 32-bit range, not
// trimmed; anything else is nothing.
std::optional<std::uint32_t> parse_u32(std::optional<std::string_view> text);

// "spawns_" and the UTC date of `now` as YYYY-MM-DD.
std::string spawn_counter_key(std::chrono::system_clock::time_point now);
std::string spawn_counter_key();

// Today's recorded starts: 0 without a row or when the value is not an
// unsigned 32-bit decimal; the store's error otherwise.
Result<std::uint32_t> spawns_today(BoardDatabase& db);
// Today's count plus one, written back under today's key (one upsert, so
// two dispatchers never lose a start); returns the new count.
Result<std::uint32_t> record_spawn_today(BoardDatabase& db);

// True for the gateway backend. ORV_BOARD_BACKEND ASCII lower-cased (not
// trimmed): "claude-cli" / "claude_cli" false, "gateway" true; anything else
// looks for the Claude program and prints
// "[board.dispatcher] claude CLI not found (tried '<path>'), using gateway
// backend" when it is not there.
bool use_gateway();

// The task's model_override as stored; else ORV_BOARD_WORKER_MODEL (its
// untrimmed value) when its trimmed form is not empty; else "sonnet".
std::string worker_model(const Task& task);

// Whether one of the last 20 lines of the log's last 4096 bytes holds
// "type":"result" (the stream-json end of a finished session). A missing,
// empty or unreadable file is false.
bool worker_exited_cleanly(const std::filesystem::path& log_path);
// The same test over a log's text (the tail window already cut).
bool log_tail_has_result(std::string_view tail);

// The hand-off values, read once per handed-off task.
struct GatewaySettings {
  std::string secret;              // ORV_GATEWAY_SCHEDULER_SECRET, "" when unset
  std::uint32_t max_tokens = 8192;       // ORV_BOARD_MAX_TOKENS
  std::uint32_t max_tool_rounds = 20;    // ORV_BOARD_MAX_TOOL_ROUNDS
  std::uint64_t ack_timeout_secs = 30;   // ORV_BOARD_GATEWAY_ACK_TIMEOUT
};
GatewaySettings gateway_settings();

}  // namespace orv::board::dispatcher
