// The read side of the entity layer: a name turned into an entity, the
// entities that matter now ranked by recent mentions, an entity's newest
// facts with contact details masked, and the lookup that combines them.
// Nothing here writes to a database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

// One resolved entity.
struct EntityRef {
  std::int64_t id = 0;
  std::string canonical;
  std::string kind;
  friend bool operator==(const EntityRef&, const EntityRef&) = default;
};

// One entry of a ranked list: its mentions in live chunks, their summed
// recency weights and the latest mention time (valid_at, else created_at).
struct RankedEntity {
  std::int64_t id = 0;
  std::string canonical;
  std::string kind;
  std::int64_t mentions = 0;
  std::optional<std::string> last_at;
  double score = 0.0;
  friend bool operator==(const RankedEntity&, const RankedEntity&) = default;
};

// One newest fact of an entity; `text` is the chunk text without its bullet
// tags, e-mail addresses and phone numbers masked.
struct EntityFact {
  std::string chunk_id;
  std::string path;
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> scope;
  std::optional<double> importance;
  std::optional<std::string> valid_at;
  std::optional<std::string> invalid_at;
  std::optional<std::string> created_at;
  friend bool operator==(const EntityFact&, const EntityFact&) = default;
};

// A ranked entity with its newest facts.
struct EntityWithFacts {
  RankedEntity entity;
  std::vector<EntityFact> facts;
};

// One looked-up name: the name as passed, trimmed; the entity it resolved
// to, if any, and that entity's newest facts.
struct NameLookup {
  std::string name;
  std::optional<EntityRef> entity;
  std::vector<EntityFact> facts;
};

// What the entity lookup tool asks for. Names win over `top`.
struct LookupRequest {
  std::string memory_db;  // path of memory.db
  std::vector<std::string> names;
  std::optional<std::int64_t> top;
  std::vector<std::string> kinds;
  std::int64_t facts_per_entity = 0;
};

// Per-name results, or the ranked entities with their facts.
using LookupAnswer = std::variant<std::vector<NameLookup>, std::vector<EntityWithFacts>>;

// JSON forms, keys in field order.
nlohmann::ordered_json to_json(const EntityRef& entity);
nlohmann::ordered_json to_json(const RankedEntity& entity);
nlohmann::ordered_json to_json(const EntityFact& fact);

// The entity a name stands for: its trimmed alias key; for an e-mail address
// whose local part is a dotted name, that name's key; for a name of several
// words, the key of its last word, answered only by a derived alias (a
// unique surname). Entities of kind "not_an_entity" never answer. Never
// fails: a key whose query fails passes to the next. The caller holds the
// lock of the connection's Database.
std::optional<EntityRef> resolve_name(db::Connection& c, std::string_view name);

// The entities of `kinds` (non-empty) with a mention in a live chunk, by
// summed recency weight, then mention count (both descending), then id,
// at most `limit`. Holds the lock for the whole call.
Result<std::vector<RankedEntity>> rank_entities(db::Database& memory, std::span<const std::string> kinds,
                                                std::int64_t limit);

// rank_entities over the trimmed, non-empty `kinds`, or "person", "org" and
// "project" when none remain. The limit is used unchanged.
Result<std::vector<RankedEntity>> ranked(db::Database& memory, std::int64_t limit,
                                         std::span<const std::string> kinds);

// The entity's newest live facts, newest (valid_at, else created_at) first,
// then by chunk id; superseded facts included. The first statement or row
// error is returned and nothing partial. The caller holds the lock.
Result<std::vector<EntityFact>> newest_facts(db::Connection& c, std::int64_t entity_id, std::int64_t limit);

// Each entity with its newest facts, in the given order, read under one
// hold of the lock; the first error is returned and nothing partial. An
// empty list reads nothing.
Result<std::vector<EntityWithFacts>> facts_for_entities(db::Database& memory,
                                                        std::span<const RankedEntity> entities,
                                                        std::int64_t facts_per_entity);

// Under one hold of the lock (after ensuring the entity tables): each name
// trimmed, skipped when empty or when its alias key came before, resolved,
// and given its newest facts when it resolved. Names that resolve to nothing
// stay, in input order; the first database error fails the whole lookup.
Result<std::vector<NameLookup>> lookup(db::Database& memory, std::span<const std::string> names,
                                       std::int64_t facts_per_entity);

// The ranked entities with their facts: `wanted` bounded to 1..25, the
// facts to 1..50.
Result<std::vector<EntityWithFacts>> top_entities_with_facts(db::Database& memory, std::int64_t wanted,
                                                             std::span<const std::string> kinds,
                                                             std::int64_t facts_per_entity);

// The lookup tool's blocking work on its own read-only connection to
// memory.db: the names looked up, or, without names and with `top`, the
// ranked entities with their facts.
Result<LookupAnswer> lookup_task(const LookupRequest& request);

}  // namespace orv::memory::entities
