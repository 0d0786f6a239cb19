// Recording one turn of a conversation into the gateway's database
// (gateway_conversations, gateway_messages): the channel-turns route of the
// local HTTP API and the prompt hook both go through record_turn. The
// caller owns the connection; the gateway owns the tables (nothing here
// creates or alters one). Stateless; safe from any thread with a connection
// of its own.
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
// The role whose name is exactly `name` (case-sensitive).
std::optional<Role> role_from_name(std::string_view name);

struct Turn {
  std::string principal_id;
  continuity::Surface surface = continuity::Surface::Cli;
  // The surface's own id of the message: carried, not stored.
  std::optional<std::string> surface_external_id;
  Role role = Role::User;
  std::string content;
  // Empty or absent: "workbench:surface:<surface>".
  std::optional<std::string> conversation_id;
  // When the turn happened, as its sender says: carried, not stored.
  std::chrono::system_clock::time_point occurred_at;
};

struct RecordedTurn {
  std::string principal_id;
  // The conversation used: the turn's own, or the surface's default.
  std::string conversation_id;
  // The new gateway_messages row.
  std::int64_t message_id = 0;
  // The UTC time the message was written, whole milliseconds since the epoch.
  std::int64_t recorded_at_ms = 0;
  // The turn's occurred_at in milliseconds since the epoch (what the caller
  // said, not what was stored).
  std::int64_t created_at_ms = 0;
};

// The conversation a turn goes to: its own id when present and not empty
// (taken exactly as sent), else "workbench:surface:<surface>".
std::string conversation_of(const Turn& turn);

// Refuses an empty principal id ("record_turn: principal_id is required")
// or content ("record_turn: content cannot be empty"), neither trimmed;
// then inserts the conversation row unless one of that id exists (its
// source and principal stay the first turn's) and appends the message with
// every NUL character removed. Each statement commits on its own; a failed
// message insert leaves a new conversation row in place. Database failures
// are the database error.
Result<RecordedTurn> record_turn(sqlite::Connection& gateway, const Turn& turn);

}  // namespace orv::continuity::channels
