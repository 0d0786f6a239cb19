// The entity list, the people page of one entity, and clearing the entity
// layer before a fresh scan. Each call holds the memory database's lock from
// its first statement to its last.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "memory/entity_commitments.h"
#include "memory/entity_read.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

// One entity of the list: its other written forms and all its mention rows
// (archived chunks included).
struct EntityListItem {
  std::int64_t id = 0;
  std::string canonical;
  std::string kind;
  std::vector<std::string> aliases;
  std::int64_t mentions = 0;
  friend bool operator==(const EntityListItem&, const EntityListItem&) = default;
};

// Where and when an entity was mentioned in live chunks. A chunk's host is
// its source_host, else its scope, else "unknown".
struct EntityMentions {
  std::int64_t total = 0;
  std::optional<std::string> last_at;
  std::map<std::string, std::int64_t> by_host;
  friend bool operator==(const EntityMentions&, const EntityMentions&) = default;
};

// A typed relation seen from one page: "out" when the page's entity is the
// subject, "in" when it is the object.
struct PageRelation {
  std::int64_t other_id = 0;
  std::string other_canonical;
  std::string other_kind;
  std::string predicate;
  std::string direction;
  std::optional<std::string> confidence;
  std::optional<std::string> evidence_chunk_id;
  friend bool operator==(const PageRelation&, const PageRelation&) = default;
};

struct EntityPage {
  std::int64_t id = 0;
  std::string canonical;
  std::string kind;
  std::vector<std::string> aliases;  // non-derived, then derived, each by text
  EntityMentions mentions;
  std::vector<EntityFact> facts;       // the newest 200
  std::vector<PageRelation> relations;  // newest judgement first
  Panel open_loops;                     // "unmeasured", "not checked" until a caller fills it
};

// JSON forms, keys in field order.
nlohmann::ordered_json to_json(const EntityListItem& item);
nlohmann::ordered_json to_json(const EntityMentions& mentions);
nlohmann::ordered_json to_json(const PageRelation& relation);
nlohmann::ordered_json to_json(const EntityPage& page);

// The entities, most mentioned first, at most `limit` (none below 1).
Result<std::vector<EntityListItem>> list(db::Database& memory, std::int64_t limit);

// Everything known of one entity, or nothing when no entity has the id.
Result<std::optional<EntityPage>> load_page(db::Database& memory, std::int64_t entity_id);

// Deletes every mention, alias and entity (their relations go with them) in
// one write transaction; the alias verdicts stay, so a following scan does
// not ask the judge again. Returns how many entities there were.
Result<std::int64_t> clear(db::Database& memory);

}  // namespace orv::memory::entities
