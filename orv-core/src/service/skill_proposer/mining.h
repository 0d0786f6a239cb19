// The batch miner behind `orv-core skill propose`: reads the gateway's
// unmarked trajectories, groups the recurring asks and drafts a skill for
// the best recurring intent. Also the topic variables of a recurring intent:
// the tool arguments that vary across its runs and read like a query.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skill_proposer/slot_argument.h"
#include "skill_proposer/trajectories.h"
#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

struct MiningOptions {
  bool dry_run = false;
  std::int64_t min_steps = 4;
  std::size_t min_recurrence = 2;
};

// Mines gateway.db for one recurring intent and proposes it as a draft
// skill, writing the report to `out`. A missing gateway.db is a report, not
// an error.
Status mine_skills(db::Database& db, const MiningOptions& options,
                   const skills_registry::TextSink& out);

// Groups asks by meaning, in order: each embedded ask joins the cluster
// whose leader (its first member's vector, of the same length) is most
// similar at a cosine of at least 0.65, the older cluster on ties, or starts
// one; an ask without a vector joins none. The members (positions,
// ascending) of the largest cluster of at least `min_members`, the later
// one on ties; nothing when none is that large.
std::optional<std::vector<std::size_t>> recurring_cluster(
    std::span<const std::optional<std::vector<float>>> vectors, std::size_t min_members);

// The topic variables of a recurring intent from its runs of one shape: the
// (server, tool, argument) keys of ok MCP steps whose text values differ
// between the runs (empty texts, "{{...}}", dates and times and identifiers
// do not count), sorted by server, tool and argument; of those, the ones
// that read like a query, or else the first one alone.
std::vector<SlotArgument> topic_variables(std::span<const std::vector<TrajectoryStep>> runs);

}  // namespace orv::skill_proposer
