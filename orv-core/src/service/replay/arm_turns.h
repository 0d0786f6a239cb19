// The recorded turns a replay-arms comparison runs on: turns with memory
// injected, their question, and the filter of automated conversations.
// Each operation takes the Database's lock for its statement.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::replay::arms {

// One recorded turn to compare.
struct ArmTurn {
  std::string turn_id{};
  std::string request{};   // the request as sent to the model
  std::string block{};     // the memory block that shipped (a bootstrap's memory section)
  std::string question{};  // the person's message, empty when the turn has none

  friend bool operator==(const ArmTurn&, const ArmTurn&) = default;
};

// Up to `limit` turns with memory injected and an answer of at least 200
// characters, newest first (already replayed turns and automated
// conversations included; see drop_automated_turns).
Result<std::vector<ArmTurn>> eligible_turns(db::Database& db, std::int64_t limit);

// Turn id → conversation id, for the ids that have one; a failing lookup
// gives what was gathered (usually nothing).
std::map<std::string, std::string> conversation_ids(db::Database& db, const std::vector<std::string>& turn_ids);

// `turns` without those of automated conversations, order kept; a turn
// whose conversation is unknown stays.
std::vector<ArmTurn> drop_automated_turns(db::Database& db, std::vector<ArmTurn> turns);

}  // namespace orv::replay::arms
