// The entity layer's small decision steps and shared lookups.
#include "memory/entity_services.h"

#include <algorithm>
#include <tuple>

#include "db/database.h"

namespace orv::memory::entities {

int kind_rank(std::string_view kind) {
  if (kind == "org") return 2;
  if (kind == "name") return 1;
  return 0;
}

void apply_frequency_floor(CandidateMap& candidates) {
  // `chunk_ids` lists each chunk once, so a name repeated within a single chunk still counts as 1
  // and is dropped.
  std::erase_if(candidates, [](const auto& item) {
    return item.second.kind == "name" && item.second.chunk_ids.size() < 2;
  });
}

// The result refers to an element of `members`, so it is valid only as long as that storage is.
const std::string& cluster_representative(std::span<const std::string> members,
                                          const CandidateMap& candidates) {
  // Greater is better on the first three; the smaller key wins a full tie.
  auto better = [&](const std::string& a, const std::string& b) {
    const CandidateEntry& ea = candidates.at(a);
    const CandidateEntry& eb = candidates.at(b);
    // Tuples compare from left to right: an organisation in 1 chunk (2, 1, …) beats a name in 5
    // chunks (1, 5, …), whatever the key lengths.
    const auto ka = std::tuple(kind_rank(ea.kind), ea.chunk_ids.size(), a.size());
    const auto kb = std::tuple(kind_rank(eb.kind), eb.chunk_ids.size(), b.size());
    if (ka != kb) return ka > kb;
    // Keeps the choice independent of the order of `members`.
    return a < b;
  };
  const std::string* best = &members.front();
  for (const std::string& m : members.subspan(1))
    if (better(m, *best)) best = &m;
  return *best;
}

std::vector<AliasPair> judge_pair_texts(std::span<const std::pair<std::size_t, std::size_t>> pairs,
                                        std::span<const std::string> keys,
                                        const CandidateMap& candidates) {
  std::vector<AliasPair> out;
  out.reserve(pairs.size());
  for (const auto& [p, q] : pairs)
    out.emplace_back(candidates.at(keys[p]).display, candidates.at(keys[q]).display);
  return out;
}

Result<std::string> chunk_prefix(db::Database& memory, std::string_view chunk_id) {
  return memory.with([&](db::Connection& c) -> Result<std::string> {
    // SQLite's substr counts characters in text, not bytes, so a multi-byte letter is not cut in
    // half.
    auto text = c.query_optional_text(
        "SELECT substr(text, 1, 400) FROM memory_chunks WHERE id = ?1", chunk_id);
    if (!text) return fail(text.error());
    // A row whose text is NULL gives an empty string, unlike a missing row, which has already
    // returned as an error.
    return text->value_or("");
  });
}

Result<std::optional<AliasEntity>> query_alias_entity(db::Statement& lookup, std::string_view key) {
  // A reset reports the previous use's failure, which is not this one's.
  (void)lookup.reset();
  if (auto b = lookup.bind(1, key); !b) return fail(b.error());
  auto row = lookup.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AliasEntity>();
  AliasEntity out;
  auto id = lookup.read_int(0);
  if (!id) return fail(id.error());
  out.id = *id;
  auto canonical = lookup.read_text(1);
  if (!canonical) return fail(canonical.error());
  out.canonical = std::move(*canonical);
  auto kind = lookup.read_text(2);
  if (!kind) return fail(kind.error());
  out.kind = std::move(*kind);
  return std::optional<AliasEntity>(std::move(out));
}

std::vector<std::string> missing_chunk_ids(db::Database& memory, std::span<const std::string> ids) {
  return memory.with([&](db::Connection& c) {
    std::vector<std::string> missing;
    for (const std::string& id : ids) {
      // An archived chunk counts as gone, just like a deleted one. An id cited twice is checked
      // and reported twice.
      auto live = c.query_exists("SELECT 1 FROM memory_chunks WHERE id = ?1 AND archived = 0", id);
      if (!live || !*live) missing.push_back(id);
    }
    return missing;
  });
}

}  // namespace orv::memory::entities
