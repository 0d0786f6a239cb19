// Recording a turn into the gateway's conversation tables.
#include "continuity/channels.h"

#include <algorithm>

#include "sqlite/sqlite.h"

namespace orv::continuity::channels {

// Turns one conversation turn into gateway rows: record_turn checks the turn, settles its
// conversation through conversation_of, makes sure that conversation has a row and then appends
// the message. Role names are spelled in role_name alone, and role_from_name searches through it,
// so the two directions cannot disagree.
std::string_view role_name(Role role) {
  switch (role) {
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
    case Role::System:
      return "system";
  }
  // Reached only by a value outside the enumerators, which a cast can produce; it is then named as
  // a user turn.
  return "user";
}

std::optional<Role> role_from_name(std::string_view name) {
  // A new Role belongs in this list as well as in the switch, or its name is written but not
  // recognised.
  for (const Role role : {Role::User, Role::Assistant, Role::Tool, Role::System}) {
    if (role_name(role) == name) return role;
  }
  return std::nullopt;
}

std::string conversation_of(const Turn& turn) {
  if (turn.conversation_id && !turn.conversation_id->empty()) return *turn.conversation_id;
  return "workbench:surface:" + std::string(continuity::canonical_name(turn.surface));
}

Result<RecordedTurn> record_turn(sqlite::Connection& gateway, const Turn& turn) {
  if (turn.principal_id.empty()) return fail("record_turn: principal_id is required");
  if (turn.content.empty()) return fail("record_turn: content cannot be empty");
  const std::string_view surface = continuity::canonical_name(turn.surface);
  const std::string conversation = conversation_of(turn);
  // The conversation row goes in first, so the message has one to refer to; later turns of the
  // same conversation are ignored here.
  if (auto made = gateway.execute("INSERT OR IGNORE INTO gateway_conversations (id, source, "
                                  "principal_id) VALUES (?1, ?2, ?3)",
                                  conversation, surface, turn.principal_id);
      !made) {
    return fail(made.error());
  }
  std::string content = turn.content;
  std::erase(content, '\0');
  if (auto added = gateway.execute(
          "INSERT INTO gateway_messages (conversation_id, role, content, principal_id) "
          "VALUES (?1, ?2, ?3, ?4)",
          conversation, role_name(turn.role), content, turn.principal_id);
      !added) {
    return fail(added.error());
  }
  RecordedTurn recorded;
  // Read before anything else inserts on this connection, which remembers just its latest rowid.
  recorded.message_id = gateway.last_insert_rowid();
  recorded.recorded_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  recorded.principal_id = turn.principal_id;
  recorded.conversation_id = conversation;
  recorded.created_at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(turn.occurred_at.time_since_epoch())
          .count();
  return recorded;
}

}  // namespace orv::continuity::channels
