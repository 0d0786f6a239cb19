// The person's steering of self-made skills: listing them, turning them off
// and back on, logging what happened to an offer, and finding active skills
// by meaning. Each writes its report to the sink it is given.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// `skill mine`: one entry per self-made skill, by name.
Result<nlohmann::json> mine_cmd(db::Database& db);

// `skill turn-off`: deprecates and deactivates the skill, drops its routes
// and embeddings, and writes the "turned off" audit row. A skill already
// deprecated is reported as off and nothing is written.
Status turn_off(db::Database& db, std::string_view name, std::string_view actor, std::string_view reason,
                const skills_registry::TextSink& out);

// `skill turn-on`: a deprecated skill goes back to draft (audited), then any
// skill that is not trusted is verified again; one that fails ends
// deprecated. Then it is promoted.
Status turn_on(db::Database& db, std::string_view name, std::string_view actor,
               const skills_registry::TextSink& out);

// `skill offer-log`: one audit row for an offer event ("offered",
// "accepted", "declined", "ignored"); the skill's state is left as it is.
Status log_offer(db::Database& db, std::string_view name, std::string_view event, std::string_view detail);

// `skill search-semantic`: the best `top_k` active skills for `query`.
Status search_semantic_cmd(db::Database& db, std::string_view query, std::size_t top_k,
                           const skills_registry::TextSink& out);

// Deprecates and deactivates the skill, drops its routes and embeddings
// (best effort) and writes one audit row from its current state. The state
// change and the audit row fail the call. Shared by turn-off, deprecate and
// the quality gate.
Status retire_skill(db::Database& db, std::string_view name, std::string_view from_state,
                    std::string_view actor, std::string_view reason, std::string_view detail);

}  // namespace orv::skill_proposer
