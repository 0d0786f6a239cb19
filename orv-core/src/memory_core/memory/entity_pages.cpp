// The entity list, the people page and the clear of the entity layer.
#include "memory/entity_pages.h"

#include <algorithm>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/entity_tables.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

// The count is a subquery per entity, not a join, so an entity without mentions is still listed,
// with 0. It reads the mention table alone and so cannot tell archived chunks from live ones.
// Entities with equal counts come in no fixed order.
constexpr std::string_view kListSql =
    "SELECT e.id, e.canonical, e.kind, "
    "(SELECT COUNT(*) FROM memory_entity_mentions m WHERE m.entity_id = e.id) AS mentions "
    "FROM memory_entities e ORDER BY mentions DESC LIMIT ?1";
// Both alias queries take the id as ?1 and the canonical form as ?2, because aliases_of binds them
// by position. This one gives no order and does not set derived aliases apart.
constexpr std::string_view kListAliasesSql =
    "SELECT display FROM memory_entity_aliases WHERE entity_id = ?1 AND display != ?2";
constexpr std::string_view kEntitySql = "SELECT canonical, kind FROM memory_entities WHERE id = ?1";
constexpr std::string_view kPageAliasesSql =
    "SELECT display FROM memory_entity_aliases WHERE entity_id = ?1 AND display != ?2 ORDER BY derived, display";
// An empty source_host or scope counts as absent, the same as NULL. The join and the archived test
// make these counts differ from the list's: an entity with five mentions, one of them in an
// archived chunk, shows 5 in the list and 4 on its page.
constexpr std::string_view kMentionsSql =
    "SELECT CASE WHEN c.source_host IS NOT NULL AND c.source_host != '' THEN c.source_host "
    "WHEN c.scope IS NOT NULL AND c.scope != '' THEN c.scope ELSE 'unknown' END AS host, "
    "COUNT(*), MAX(COALESCE(c.valid_at, c.created_at)) "
    "FROM memory_entity_mentions m JOIN memory_chunks c ON c.id = m.chunk_id "
    "WHERE m.entity_id = ?1 AND c.archived = 0 GROUP BY host";
// An entity may stand on either side of a stored pair, so the CASE joins whichever end is not ?1.
// Column 4 is 1 when the page's entity is the a side; relations_of needs it to work out the
// direction. Pairs judged 'none' are stored rows too and are left out here.
constexpr std::string_view kRelationsSql =
    "SELECT o.id, o.canonical, o.kind, r.predicate, r.a_id = ?1, r.subject_is_a, r.confidence, "
    "r.evidence_chunk_id FROM memory_entity_relations r "
    "JOIN memory_entities o ON o.id = CASE WHEN r.a_id = ?1 THEN r.b_id ELSE r.a_id END "
    "WHERE (r.a_id = ?1 OR r.b_id = ?1) AND r.predicate != 'none' ORDER BY r.judged_at DESC";
// This caps the facts only. The mention totals are counted by their own query, so a page can
// report 201 mentions beside 200 facts.
constexpr std::int64_t kPageFacts = 200;

// Every row's first column as text.
Result<std::vector<std::string>> aliases_of(db::Connection& c, std::string_view sql, std::int64_t id,
                                            const std::string& canonical) {
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(id, canonical); !b) return fail(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    // A false step means the rows ran out, which is the one successful way out of the loop; an
    // entity with no other forms gives an empty list, not an error.
    if (!*row) return out;
    auto display = st->read_text(0);
    if (!display) return fail(display.error());
    out.push_back(std::move(*display));
  }
}

// Builds the totals from one row per host, so the total and the by_host counts come from the same
// read and must agree.
Result<EntityMentions> mentions_of(db::Connection& c, std::int64_t id) {
  auto st = c.cached(kMentionsSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, id); !b) return fail(b.error());
  EntityMentions out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto host = st->read_text(0);
    if (!host) return fail(host.error());
    auto count = st->read_int(1);
    if (!count) return fail(count.error());
    // MAX gives NULL when no chunk of the host has either date, so this column is read as
    // optional.
    auto at = st->read_optional_text(2);
    if (!at) return fail(at.error());
    out.total += *count;
    // GROUP BY yields each host once, so this assignment never overwrites an earlier count.
    out.by_host[std::move(*host)] = *count;
    // Keeps the latest of the per-host maxima. The dates are compared as text, which follows time
    // only while they share one layout, such as "2026-02-01 00:00:00" before "2026-03-01
    // 00:00:00". A host without a date leaves last_at as it was.
    if (*at && (!out.last_at || **at > *out.last_at)) out.last_at = std::move(*at);
  }
}

Result<std::vector<PageRelation>> relations_of(db::Connection& c, std::int64_t id) {
  auto st = c.cached(kRelationsSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, id); !b) return fail(b.error());
  std::vector<PageRelation> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto other_id = st->read_int(0);
    if (!other_id) return fail(other_id.error());
    auto other_canonical = st->read_text(1);
    if (!other_canonical) return fail(other_canonical.error());
    auto other_kind = st->read_text(2);
    if (!other_kind) return fail(other_kind.error());
    auto predicate = st->read_text(3);
    if (!predicate) return fail(predicate.error());
    auto is_a = st->read_int(4);
    if (!is_a) return fail(is_a.error());
    auto subject_is_a = st->read_int(5);
    if (!subject_is_a) return fail(subject_is_a.error());
    auto confidence = st->read_optional_text(6);
    if (!confidence) return fail(confidence.error());
    auto evidence = st->read_optional_text(7);
    if (!evidence) return fail(evidence.error());
    // The page's entity is the subject when it is the a side and a is the subject, or when it is
    // the b side and a is not. For a pair (11, 7) with subject_is_a 1, page 7 has is_a 0, so the
    // two sides differ and the direction is "in"; page 11 gets "out".
    const bool out_going = (*is_a != 0) == (*subject_is_a == 1);
    // The values are matched to PageRelation's fields by position, so a change in the order of the
    // struct's fields must be repeated here.
    out.push_back({*other_id, std::move(*other_canonical), std::move(*other_kind), std::move(*predicate),
                   out_going ? "out" : "in", std::move(*confidence), std::move(*evidence)});
  }
}

}  // namespace

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order of the output.
nlohmann::ordered_json to_json(const EntityListItem& item) {
  nlohmann::ordered_json out;
  out["id"] = item.id;
  out["canonical"] = item.canonical;
  out["kind"] = item.kind;
  out["aliases"] = item.aliases;
  out["mentions"] = item.mentions;
  return out;
}

nlohmann::ordered_json to_json(const EntityMentions& mentions) {
  nlohmann::ordered_json out;
  out["total"] = mentions.total;
  out["last_at"] = util::json_or_null<nlohmann::ordered_json>(mentions.last_at);
  // Set to an object up front so that an entity without mentions gives {} and not null.
  out["by_host"] = nlohmann::ordered_json::object();
  for (const auto& [host, count] : mentions.by_host) out["by_host"][host] = count;
  return out;
}

nlohmann::ordered_json to_json(const PageRelation& relation) {
  nlohmann::ordered_json out;
  out["other_id"] = relation.other_id;
  out["other_canonical"] = relation.other_canonical;
  out["other_kind"] = relation.other_kind;
  out["predicate"] = relation.predicate;
  out["direction"] = relation.direction;
  out["confidence"] = util::json_or_null<nlohmann::ordered_json>(relation.confidence);
  out["evidence_chunk_id"] = util::json_or_null<nlohmann::ordered_json>(relation.evidence_chunk_id);
  return out;
}

nlohmann::ordered_json to_json(const EntityPage& page) {
  nlohmann::ordered_json out;
  out["id"] = page.id;
  out["canonical"] = page.canonical;
  out["kind"] = page.kind;
  out["aliases"] = page.aliases;
  out["mentions"] = to_json(page.mentions);
  // A page's facts carry no importance (only lookup answers rank by it),
  // and its open-loop panel always has a note, null when there is none.
  out["facts"] = nlohmann::ordered_json::array();
  for (const EntityFact& fact : page.facts) {
    nlohmann::ordered_json item = to_json(fact);
    // Erasing a key that is absent does nothing, so this holds for a fact with or without an
    // importance.
    item.erase("importance");
    out["facts"].push_back(std::move(item));
  }
  // Starts as an array so that a page without relations gives [] and not null.
  out["relations"] = nlohmann::ordered_json::array();
  for (const PageRelation& relation : page.relations) out["relations"].push_back(to_json(relation));
  out["open_loops"] = to_json(page.open_loops);
  if (!out["open_loops"].contains("note")) out["open_loops"]["note"] = nullptr;
  return out;
}

Result<std::vector<EntityListItem>> list(db::Database& memory, std::int64_t limit) {
  return memory.with([&](db::Connection& c) -> Result<std::vector<EntityListItem>> {
    // Runs before the queries so that they find their tables even in a database where the entity
    // layer has not been used yet.
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    auto st = c.cached(kListSql);
    if (!st) return fail(st.error());
    // SQLite reads a negative LIMIT as no limit at all, so a limit of -1 would return every
    // entity; clamped to 0 it returns none.
    if (auto b = st->bind(1, std::max<std::int64_t>(limit, 0)); !b) return fail(b.error());
    std::vector<EntityListItem> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = st->read_int(0);
      if (!id) return fail(id.error());
      auto canonical = st->read_text(1);
      if (!canonical) return fail(canonical.error());
      auto kind = st->read_text(2);
      if (!kind) return fail(kind.error());
      auto mentions = st->read_int(3);
      if (!mentions) return fail(mentions.error());
      // The aliases stay empty here and are filled in below, once the list query has run to its
      // end.
      out.push_back({*id, std::move(*canonical), std::move(*kind), {}, *mentions});
    }
    // One alias query per listed entity, so the limit also bounds this work. A failure in any of
    // them fails the whole list; no partly filled list is returned.
    for (EntityListItem& item : out) {
      auto aliases = aliases_of(c, kListAliasesSql, item.id, item.canonical);
      if (!aliases) return fail(aliases.error());
      item.aliases = std::move(*aliases);
    }
    return out;
  });
}

Result<std::optional<EntityPage>> load_page(db::Database& memory, std::int64_t entity_id) {
  return memory.with([&](db::Connection& c) -> Result<std::optional<EntityPage>> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    EntityPage page;
    page.id = entity_id;
    {
      // The block ends this statement's life before the page's other queries run.
      auto st = c.cached(kEntitySql);
      if (!st) return fail(st.error());
      if (auto b = st->bind(1, entity_id); !b) return fail(b.error());
      auto row = st->step();
      if (!row) return fail(row.error());
      // An unknown id is a success holding an empty optional, which callers must tell apart from a
      // failed read. Returning here also spares the remaining queries.
      if (!*row) return std::optional<EntityPage>();
      auto canonical = st->read_text(0);
      if (!canonical) return fail(canonical.error());
      auto kind = st->read_text(1);
      if (!kind) return fail(kind.error());
      page.canonical = std::move(*canonical);
      page.kind = std::move(*kind);
    }
    // Needs page.canonical from the block above: it is the form the query leaves out.
    auto aliases = aliases_of(c, kPageAliasesSql, entity_id, page.canonical);
    if (!aliases) return fail(aliases.error());
    page.aliases = std::move(*aliases);
    auto mentions = mentions_of(c, entity_id);
    if (!mentions) return fail(mentions.error());
    page.mentions = std::move(*mentions);
    auto facts = newest_facts(c, entity_id, kPageFacts);
    if (!facts) return fail(facts.error());
    page.facts = std::move(*facts);
    auto relations = relations_of(c, entity_id);
    if (!relations) return fail(relations.error());
    page.relations = std::move(*relations);
    page.open_loops = Panel{"unmeasured", {}, "not checked"};
    return std::optional<EntityPage>(std::move(page));
  });
}

Result<std::int64_t> clear(db::Database& memory) {
  return memory.with([](db::Connection& c) -> Result<std::int64_t> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    return db::in_write_transaction<std::int64_t>(c, [](db::Connection& tx) -> Result<std::int64_t> {
      // Counted before the deletes and inside the same transaction, so the number returned is that
      // of the entities this call removes.
      const std::int64_t count = tx.query_int("SELECT COUNT(*) FROM memory_entities").value_or(0);
      // Mentions and aliases refer to entities by id, so they go first and the entities last.
      if (auto s = tx.execute_batch(
              "DELETE FROM memory_entity_mentions; DELETE FROM memory_entity_aliases; DELETE FROM memory_entities;");
          !s) {
        // The statements run one after another, so a failure in the last comes when the first two
        // have already taken effect. Returning the error makes the enclosing transaction undo
        // them, and the layer stays as it was.
        return fail(s.error());
      }
      return count;
    });
  });
}

}  // namespace orv::memory::entities
