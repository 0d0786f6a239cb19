// The per-turn offer: after a chat turn, decides whether its trajectory is
// the second real ask of its kind and answers with an offer of a self-made
// skill, a tip naming a trusted one, or nothing (with the reason).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// The answer for trajectory `trajectory_id` of the gateway's database:
// {"kind":"offer"|"tip"|"none", ...}, members in byte order of their names.
// Errors: the gateway path or file, listing the self-made skills, the
// earlier-asks select, a re-offered skill's description, drafting.
Result<nlohmann::json> offer_for_turn(db::Database& db, std::int64_t trajectory_id);

// {"kind":"none","reason":<reason>}.
nlohmann::json no_offer(std::string_view reason);

}  // namespace orv::skill_proposer
