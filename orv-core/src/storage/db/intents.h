// The skill-trigger rows of `intent_mappings` as the intent operations of
// Database return them. The routing embedding record, `IntentEmbedding`, is
// shared with the row decoders and lives in db/rows_core.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/rows_core.h"

namespace orv::db {

// A keyword routed to the load-skill tool.
struct SkillTriggerRow {
  std::string keyword;
  // The string member "skill_name" of the row's tool parameters; "" when the
  // parameters are NULL, not JSON, lack it or hold something else there.
  std::string skill_name;
  std::int32_t priority = 0;

  friend bool operator==(const SkillTriggerRow&, const SkillTriggerRow&) = default;
};

class Database;

// The rows Database::load_intent_embeddings returns, in the same order and
// with the same checks, handed to `visit` one at a time instead of gathered:
// no copy of a row outlives its visit. The first unreadable row ends the walk
// with its error (the rows before it have been visited).
Status scan_intent_embeddings(Database& db, const std::function<void(const IntentEmbeddingView&)>& visit);

}  // namespace orv::db
