// The relation pass of the entity layer: pairs of classified entities that
// keep turning up in the same live chunks, and have never been judged, are
// shown to an LLM with the newest text that mentions both; its typed,
// directed verdict is stored per pair in memory_entity_relations, the
// verdict "none" included, so a judged pair is never offered again.
//
// The model is asked through the structured lane first and through a plain
// completion when the lane fails; the database lock is taken separately for
// the table check, the selection, each evidence lookup and the writes, and
// never held during the call. Blocks its thread for the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memory/entity_statements.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::memory::entities {

struct RelationCounts {
  std::uint64_t judged = 0;   // rows written
  std::uint64_t related = 0;  // of which not "none"
  friend bool operator==(const RelationCounts&, const RelationCounts&) = default;
};

// Judges up to `cap` pairs sharing at least `min_shared` live chunks, the
// most shared first. No pair makes no call; an answer without a usable
// verdict writes nothing.
Result<RelationCounts> judge_relations(db::Database& db, const config::memory_config::MemoryConfig& config,
                                       std::int64_t min_shared, std::uint64_t cap);

// The prompt texts: `evidence[i]` is the evidence text of `pairs[i]`.
std::string relations_user_prompt(const std::vector<EntityPair>& pairs, const std::vector<std::string>& evidence);
std::string relations_system_prompt();

// The daemon cycle's settings, read on each call. The force is
// ORV_ENTITY_RELATIONS_FORCE exactly "true", "yes" or "1"; the others are
// decimal numbers (signed: MAX_UNCLASSIFIED, default 5, and MIN_SHARED,
// default 2; unsigned: PER_CYCLE, default 10).
bool relations_forced();
std::int64_t relations_max_unclassified();
std::int64_t relations_min_shared();
std::uint64_t relations_per_cycle();

// Whether the cycle runs the pass: forced, or the count of unclassified
// entities known and at most the maximum.
bool relations_due(db::Database& db);

// One relation step of the daemon's entity cycle, after the kind step: the
// pass when it is due, "[entity-relations] J pair(s) judged, R with a real
// relation" on standard error when it judged any, "[entity-relations]
// non-fatal: …" when it failed. Never fails.
void run_relations_cycle(db::Database& db, const config::memory_config::MemoryConfig& config);

}  // namespace orv::memory::entities
