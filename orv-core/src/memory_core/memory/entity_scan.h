// The entity scan: rebuilds the entity layer of memory.db from every live
// chunk. It finds the candidates of each chunk, drops names seen in one
// chunk only, merges aliases by fixed rules (earlier merges, token sets)
// and, within a cap, by asking the alias judge about names mentioned
// together, then rewrites every alias and mention row in one write
// transaction while keeping the id of every entity found again.
//
// The candidate list is in alias-key order, so the same memory gives the
// same pairs under the cap in every run. The scan runs on a connection its
// caller holds for the whole scan, judge call included; a kill during the
// rebuild leaves the old layer or the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/alias_judge.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::entities {

// The counters of one scan; they keep the values reached when a scan ends
// early.
struct EntityScanStats {
  std::uint64_t chunks = 0;                 // live chunks read
  std::uint64_t candidates = 0;             // distinct alias keys found
  std::uint64_t after_frequency_floor = 0;  // keys left after the floor
  std::uint64_t entities = 0;               // entities written (one per cluster)
  std::uint64_t aliases = 0;                // seen (not derived) alias rows written
  std::uint64_t mentions = 0;               // mention statements run
  std::uint64_t llm_pairs_asked = 0;        // pairs sent to the judge
  std::uint64_t llm_merges = 0;             // pairs judged the same, verdict stored
  std::uint64_t entities_reused = 0;        // clusters that kept an entity id
  std::uint64_t entities_created = 0;       // clusters that got a new entity
  std::uint64_t entities_dropped = 0;       // entities no cluster claimed
  friend bool operator==(const EntityScanStats&, const EntityScanStats&) = default;
};

// {"chunks":…,"candidates":…, …,"entities_dropped":…}: the fields in the
// order above.
std::string stats_json(const EntityScanStats& stats);

// Judges pairs of display texts: one boolean per pair, in order, or an
// error.
using AliasJudge = std::function<Result<std::vector<bool>>(std::span<const AliasPair>)>;

// Rebuilds the layer. The judge is called only when `use_llm` is set and
// `max_llm_pairs` is above 0, then at most once with at most that many
// pairs; its failure is printed ("[entities] alias judge failed (continuing
// with deterministic merges): …") and the rebuild goes on. Database errors
// end the scan; one after the rebuild began leaves the previous layer.
Status scan(db::Connection& c, bool use_llm, std::uint64_t max_llm_pairs, const AliasJudge& judge,
            EntityScanStats& stats);

// The scan under the memory handle's lock with the configured LLM as judge.
Result<EntityScanStats> run_scan(db::Database& memory,
                                 const config::memory_config::MemoryConfig& config, bool use_llm,
                                 std::uint64_t max_llm_pairs);

// The pair cap of the daemon's full sweep: ORV_ENTITIES_MAX_LLM_PAIRS as an
// unsigned decimal (one leading "+" allowed), 40 when unset or not such a
// number.
std::uint64_t max_llm_pairs_setting();

// The scan's two orderings over its list of alias keys (byte order, a
// prefix first). A cluster (positions, not empty) sorts by its smallest
// key; a pair of positions by its first key, then its second.
bool cluster_order(std::span<const std::string> keys, std::span<const std::size_t> a,
                   std::span<const std::size_t> b);
bool pair_order(std::span<const std::string> keys, std::pair<std::size_t, std::size_t> a,
                std::pair<std::size_t, std::size_t> b);

}  // namespace orv::memory::entities
