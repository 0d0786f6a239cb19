// Recording one turn of a conversation into the gateway's database
// (gateway_conversations, gateway_messages), the least part of the channel
// routes that the prompt hook needs. The caller owns the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "continuity/surface.h"
#include "util/error.h"

namespace orv::sqlite {
class Connection;
}

namespace orv::continuity::channels {

enum class Role { User, Assistant, Tool, System };

// "user", "assistant", "tool", "system".
std::string_view role_name(Role role);

struct Turn {
  std::string principal_id;
  continuity::Surface surface = continuity::Surface::Cli;
  std::optional<std::string> surface_external_id;
  Role role = Role::User;
  std::string content;
  // Empty or absent: "workbench:surface:<surface>".
  std::optional<std::string> conversation_id;
  std::chrono::system_clock::time_point occurred_at;
};

struct RecordedTurn {
  std::int64_t message_id = 0;
  std::int64_t created_at_ms = 0;  // occurred_at, milliseconds since the epoch
};

// Makes sure the conversation row exists and appends the message (NUL
// characters removed). Refuses an empty principal id or content.
Result<RecordedTurn> record_turn(sqlite::Connection& gateway, const Turn& turn);

}  // namespace orv::continuity::channels
