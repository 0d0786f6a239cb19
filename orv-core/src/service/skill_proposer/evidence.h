// The audit evidence that paces the per-turn offer, in the never-failing
// form the offer reads it.
#pragma once

#include <string_view>

#include "db/skill_learning.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// How often `name` was offered and when it was last declined; any database
// trouble gives (0, none).
db::OfferHistory offer_history(db::Database& db, std::string_view name);

}  // namespace orv::skill_proposer
