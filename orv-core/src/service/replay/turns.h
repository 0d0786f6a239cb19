// The recorded turns a replay pass may re-run, and the verdicts it stores
// in `turn_replays` (orv-core.db). Each operation takes the Database's lock
// for its statement; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::replay {

// The injection lanes that carry memory, and the conversation id prefixes
// of automated conversations (not people).
inline constexpr std::array<std::string_view, 2> kMemoryLanes = {"memory", "bootstrap"};
inline constexpr std::array<std::string_view, 3> kAutomatedPrefixes = {"workbench:", "orv-heartbeat",
                                                                       "brainctx:"};
// The shortest recorded answer a turn must have to be replayed.
inline constexpr std::int64_t kShortestAnswerChars = 200;
// The rubric this code writes and the receipt counts.
inline constexpr std::int64_t kRubric = 2;
// The lane every verdict names.
inline constexpr std::string_view kAblatedLane = "memory";

// The SQL list "'memory','bootstrap'" of kMemoryLanes (quotes doubled).
std::string memory_lane_list();
// Whether a conversation id begins with one of kAutomatedPrefixes.
bool is_automated_conversation(std::string_view conversation_id);

// One candidate turn.
struct ReplayTurn {
  std::string turn_id;
  std::string request;  // the request as sent; holds `memory` verbatim
  std::string memory;   // the injected memory text (a bootstrap's memory section)
  std::string answer;   // the answer given with the memory

  friend bool operator==(const ReplayTurn&, const ReplayTurn&) = default;
};

// Up to `n` turns with memory injected, of conversations with people, whose
// answer has at least 200 characters and that have no verdict yet, newest
// first. A bootstrap injection stands for its memory section; one without
// a section is no candidate.
Result<std::vector<ReplayTurn>> eligible_turns(db::Database& db, std::int64_t n);

// Stores one verdict ("yes", "no" or "unknown") for the lane "memory" with
// rubric 2; a turn that has one already keeps it.
Status record_replay(db::Database& db, std::string_view turn_id, std::string_view verdict,
                     std::string_view judge, std::string_view provider, std::string_view at);

// Rows of every rubric written since the start of the current UTC day; 0
// when the count cannot be read.
std::int64_t replays_today(db::Database& db);

}  // namespace orv::replay
