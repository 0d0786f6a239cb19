// Small steps of the entity layer that carry a decision of their own: the
// frequency floor and the representative of the scan's candidate table,
// the display pairs put before the alias judge, and three lookups that name
// resolution, the relation judge and the citation check share (a chunk's
// opening text, an alias key's entity, the cited chunks that are gone).
//
// The table steps are pure; the lookups that take a Database hold its lock
// for their whole run, and `query_alias_entity` runs under its caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/alias_judge.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

// One alias key of the scan: the display and kind of its first sighting and
// the chunks it was found in (read order, each chunk once).
struct CandidateEntry {
  std::string display;
  std::string kind;
  std::vector<std::string> chunk_ids;
};
using CandidateMap = std::unordered_map<std::string, CandidateEntry>;

// The weight of a kind when a cluster is named: "org" 2, "name" 1, any
// other kind 0.
int kind_rank(std::string_view kind);

// Drops every "name" entry seen in fewer than two chunks: a person must be
// mentioned twice, an organisation or a handle once.
void apply_frequency_floor(CandidateMap& candidates);

// The member that names a cluster: the highest kind rank, then the most
// chunks, then the longest key in bytes, then the smallest key. `members`
// is not empty and every key is in `candidates`.
const std::string& cluster_representative(std::span<const std::string> members,
                                          const CandidateMap& candidates);

// The displays of each pair of positions into `keys`, in pair order: what
// the alias judge is shown. Every key is in `candidates`.
std::vector<AliasPair> judge_pair_texts(std::span<const std::pair<std::size_t, std::size_t>> pairs,
                                        std::span<const std::string> keys,
                                        const CandidateMap& candidates);

// The first 400 characters of the chunk's text; a missing chunk is the
// no-rows error (db::kNoRowsCode).
Result<std::string> chunk_prefix(db::Database& memory, std::string_view chunk_id);

// What an alias key resolves to.
struct AliasEntity {
  std::int64_t id = 0;
  std::string canonical;
  std::string kind;
  friend bool operator==(const AliasEntity&, const AliasEntity&) = default;
};

// Binds `key` as ?1 of a prepared alias lookup (columns: id, canonical,
// kind), steps once and reads the first row; nothing when there is none.
// Bind (a statement without ?1), step and read errors come back.
Result<std::optional<AliasEntity>> query_alias_entity(db::Statement& lookup, std::string_view key);

// The cited ids, in order, that name no live chunk; an id whose check
// cannot run counts as missing.
std::vector<std::string> missing_chunk_ids(db::Database& memory, std::span<const std::string> ids);

}  // namespace orv::memory::entities
