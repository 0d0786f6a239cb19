// Entity resolution, ranking, newest facts and the lookup over them.
#include "memory/entity_read.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "db/database.h"
#include "memory/bullet_tags.h"
#include "memory/entity_services.h"
#include "memory/entity_tables.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

// Turns names into entities, ranks entities by how recently they were mentioned, and loads their
// newest facts. A request enters at lookup_task, which opens the database and takes one of two
// paths. Names go to lookup, which resolves them and reads facts under one hold of the lock; a top
// request goes through ranked and rank_entities, then through facts_for_entities under a second
// hold. Functions that take a Connection run inside a caller's Database::with, while those that
// take a Database enter it themselves. Database errors travel up as a failed Result, except in
// name resolution, where a failed query counts as no match.
constexpr std::string_view kAliasSql =
    "SELECT e.id, e.canonical, e.kind FROM memory_entity_aliases a JOIN memory_entities e ON e.id = a.entity_id "
    "WHERE a.alias_key = ?1 AND e.kind != 'not_an_entity' LIMIT 1";
// Same query limited to derived aliases, for the last word of a longer name. Without the extra
// condition "Tony Stark" would be answered by a company whose own alias is "stark".
constexpr std::string_view kDerivedAliasSql =
    "SELECT e.id, e.canonical, e.kind FROM memory_entity_aliases a JOIN memory_entities e ON e.id = a.entity_id "
    "WHERE a.alias_key = ?1 AND e.kind != 'not_an_entity' AND a.derived = 1 LIMIT 1";

// The column order is the contract with read_fact, which reads by position. Dates are compared as
// text, so the newest-first order relies on stored times that sort as strings; the id settles
// equal dates and keeps a limited result repeatable.
constexpr std::string_view kFactsSql =
    "SELECT c.id, c.path, c.text, c.chunk_tag, c.scope, c.importance, c.valid_at, c.invalid_at, c.created_at "
    "FROM memory_chunks c JOIN memory_entity_mentions m ON m.chunk_id = c.id "
    "WHERE m.entity_id = ?1 AND c.archived = 0 "
    "ORDER BY COALESCE(c.valid_at, c.created_at) DESC, c.id ASC LIMIT ?2";

// These caps are applied by top_entities_with_facts and lookup_task. The inner functions take
// whatever limit they are given.
constexpr std::int64_t kMaxTop = 25;
constexpr std::int64_t kMaxFacts = 50;

// The entity of an alias query for `key`, or nothing (no row, or any
// failure: resolution never fails).
std::optional<EntityRef> alias_entity(db::Connection& c, std::string_view sql, const std::string& key) {
  auto st = c.cached(sql);
  if (!st) return std::nullopt;
  auto hit = query_alias_entity(*st, key);
  // The outer test is a failed query and the inner one a query without a row; both let
  // resolve_name go on to its next key.
  if (!hit || !*hit) return std::nullopt;
  return EntityRef{(*hit)->id, std::move((*hit)->canonical), std::move((*hit)->kind)};
}

// The recency weight of one mention `days` old.
double recency_weight(std::optional<double> days) {
  // The age is missing when SQLite cannot parse the date and negative when the date lies ahead.
  // Such a mention adds no score, but rank_entities still counts it.
  if (!days || !std::isfinite(*days) || *days < 0) return 0.0;
  // The upper bounds are inclusive: exactly 7 days weighs 0.85, 7.5 days weighs 0.65. Four
  // mentions older than 90 days add up to one from today.
  if (*days <= 1) return 1.0;
  if (*days <= 7) return 0.85;
  if (*days <= 30) return 0.65;
  if (*days <= 90) return 0.45;
  return 0.25;
}

Result<std::optional<double>> read_optional_number(const db::Statement& st, int column) {
  // These are SQLite's type codes: 1 is an integer, 2 a float and 5 NULL. Text or a blob falls to
  // the default and is an error, so an importance of 'high' is reported instead of being read as
  // 0.
  switch (st.column_type(column)) {
    case 1:
    case 2:
      return st.column_double(column);
    case 5:
      return std::optional<double>();
    default:
      return fail(Error("Invalid column type at index: " + std::to_string(column) + ", name: " +
                        st.column_name(column)));
  }
}

Result<EntityFact> read_fact(const db::Statement& st) {
  EntityFact fact;
  // Columns 0 to 8 follow the select list of kFactsSql, so a change to one needs the same change
  // in the other. All are read before the fact is filled, and the first failure ends the read.
  auto id = st.read_text(0);
  if (!id) return fail(id.error());
  auto path = st.read_text(1);
  if (!path) return fail(path.error());
  auto text = st.read_text(2);
  if (!text) return fail(text.error());
  auto tag = st.read_optional_text(3);
  if (!tag) return fail(tag.error());
  auto scope = st.read_optional_text(4);
  if (!scope) return fail(scope.error());
  auto importance = read_optional_number(st, 5);
  if (!importance) return fail(importance.error());
  auto valid_at = st.read_optional_text(6);
  if (!valid_at) return fail(valid_at.error());
  auto invalid_at = st.read_optional_text(7);
  if (!invalid_at) return fail(invalid_at.error());
  auto created_at = st.read_optional_text(8);
  if (!created_at) return fail(created_at.error());
  fact.chunk_id = std::move(*id);
  fact.path = std::move(*path);
  fact.text = mask_contacts(strip_bullet_tags(*text));
  fact.tag = std::move(*tag);
  fact.scope = std::move(*scope);
  fact.importance = *importance;
  fact.valid_at = std::move(*valid_at);
  fact.invalid_at = std::move(*invalid_at);
  fact.created_at = std::move(*created_at);
  return fact;
}

// Zero and negative values become 1, and 100 with a high of 25 becomes 25. This also keeps a
// negative number out of the SQL LIMIT, where SQLite would take it as no limit.
std::int64_t bounded(std::int64_t value, std::int64_t high) { return std::clamp<std::int64_t>(value, 1, high); }

}  // namespace

nlohmann::ordered_json to_json(const EntityRef& entity) {
  nlohmann::ordered_json out;
  out["id"] = entity.id;
  out["canonical"] = entity.canonical;
  out["kind"] = entity.kind;
  return out;
}

nlohmann::ordered_json to_json(const RankedEntity& entity) {
  nlohmann::ordered_json out;
  out["id"] = entity.id;
  out["canonical"] = entity.canonical;
  out["kind"] = entity.kind;
  out["mentions"] = entity.mentions;
  // A missing value is written as null, so the key is present in every ranked entry.
  out["last_at"] = util::json_or_null<nlohmann::ordered_json>(entity.last_at);
  out["score"] = entity.score;
  return out;
}

nlohmann::ordered_json to_json(const EntityFact& fact) {
  nlohmann::ordered_json out;
  out["chunk_id"] = fact.chunk_id;
  out["path"] = fact.path;
  out["text"] = fact.text;
  out["tag"] = util::json_or_null<nlohmann::ordered_json>(fact.tag);
  out["scope"] = util::json_or_null<nlohmann::ordered_json>(fact.scope);
  out["importance"] = util::json_or_null<nlohmann::ordered_json>(fact.importance);
  out["valid_at"] = util::json_or_null<nlohmann::ordered_json>(fact.valid_at);
  out["invalid_at"] = util::json_or_null<nlohmann::ordered_json>(fact.invalid_at);
  out["created_at"] = util::json_or_null<nlohmann::ordered_json>(fact.created_at);
  return out;
}

std::optional<EntityRef> resolve_name(db::Connection& c, std::string_view name) {
  const std::string_view trimmed = util::trim(name);
  if (trimmed.empty()) return std::nullopt;

  struct Key {
    std::string key;
    bool derived_only;
  };
  // The keys run from the most exact to the loosest and the first hit wins. With "robert smith" as
  // one person's alias and "smith" as another's derived one, "Robert Smith" gives the first and
  // "Will Smith" the second.
  std::vector<Key> keys;
  keys.push_back({alias_key(trimmed), false});
  // An e-mail address whose local part is a dotted name finds that name.
  if (trimmed.find('@', 1) != std::string_view::npos && trimmed.find('.') != std::string_view::npos) {
    std::string local(trimmed.substr(0, trimmed.find('@')));
    std::replace_if(local.begin(), local.end(), [](char ch) { return ch == '-' || ch == '.' || ch == '_'; }, ' ');
    keys.push_back({alias_key(local), false});
  }
  // A single word needs no second try: its key was already looked up by kAliasSql, which accepts
  // derived aliases too.
  if (const auto parts = util::white_space_words(trimmed); parts.size() >= 2) keys.push_back({alias_key(parts.back()), true});

  for (const Key& k : keys) {
    if (auto hit = alias_entity(c, k.derived_only ? kDerivedAliasSql : kAliasSql, k.key)) return hit;
  }
  return std::nullopt;
}

Result<std::vector<RankedEntity>> rank_entities(db::Database& memory, std::span<const std::string> kinds,
                                                std::int64_t limit) {
  // Two kinds give "?1, ?2". The values are bound and not spliced in, so the SQL text depends on
  // the number of kinds alone and the cached statement can serve other kinds of the same count.
  std::string placeholders;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) placeholders += ", ";
    placeholders += "?" + std::to_string(i + 1);
  }
  const std::string sql =
      "SELECT e.id, e.canonical, e.kind, COALESCE(c.valid_at, c.created_at) AS at, "
      "julianday('now') - julianday(COALESCE(c.valid_at, c.created_at)) AS days "
      "FROM memory_entities e JOIN memory_entity_mentions m ON m.entity_id = e.id "
      "JOIN memory_chunks c ON c.id = m.chunk_id WHERE c.archived = 0 AND e.kind IN (" +
      placeholders + ")";

  return memory.with([&](db::Connection& c) -> Result<std::vector<RankedEntity>> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    auto st = c.cached(sql);
    if (!st) return fail(st.error());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (auto b = st->bind(static_cast<int>(i + 1), kinds[i]); !b) return fail(b.error());
    }
    std::unordered_map<std::int64_t, RankedEntity> by_id;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = st->read_int(0);
      if (!id) return fail(id.error());
      // The query returns one row per mention, so an entity comes back many times. The first row
      // creates its entry and reads its name and kind; later rows just add to the totals.
      auto [it, fresh] = by_id.try_emplace(*id);
      RankedEntity& entity = it->second;
      if (fresh) {
        auto canonical = st->read_text(1);
        if (!canonical) return fail(canonical.error());
        auto kind = st->read_text(2);
        if (!kind) return fail(kind.error());
        entity.id = *id;
        entity.canonical = std::move(*canonical);
        entity.kind = std::move(*kind);
      }
      entity.mentions += 1;
      // The NULL test has to come first: SQLite reads NULL as the number 0, and an undated mention
      // would then weigh 1.0 as if made today.
      const std::optional<double> days =
          st->column_is_null(4) ? std::nullopt : std::optional<double>(st->column_double(4));
      entity.score += recency_weight(days);
      // The latest time is the greatest text, kept as stored. A future date can therefore become
      // last_at although it adds nothing to the score.
      if (auto at = st->column_optional_text(3); at && (!entity.last_at || *at > *entity.last_at)) {
        entity.last_at = std::move(at);
      }
    }
    std::vector<RankedEntity> out;
    out.reserve(by_id.size());
    for (auto& [id, entity] : by_id) out.push_back(std::move(entity));
    // The map yields entities in no fixed order, so the final comparison by id is what makes the
    // result repeatable. Four old mentions at 0.25 tie with one new at 1.0, and the count puts the
    // four first.
    std::sort(out.begin(), out.end(), [](const RankedEntity& a, const RankedEntity& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.mentions != b.mentions) return a.mentions > b.mentions;
      return a.id < b.id;
    });
    // A negative limit becomes 0 before the cast, which would otherwise wrap it to a huge size.
    // The cut waits until after the sort because the scores are known only once all rows are
    // summed.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (out.size() > keep) out.resize(keep);
    return out;
  });
}

Result<std::vector<RankedEntity>> ranked(db::Database& memory, std::int64_t limit,
                                         std::span<const std::string> kinds) {
  std::vector<std::string> wanted;
  for (const std::string& kind : kinds) {
    if (const std::string_view k = util::trim(kind); !k.empty()) wanted.emplace_back(k);
  }
  // A list of blanks counts as no list, which also keeps rank_entities from getting an empty set
  // of kinds.
  if (wanted.empty()) wanted = {"person", "org", "project"};
  return rank_entities(memory, wanted, limit);
}

Result<std::vector<EntityFact>> newest_facts(db::Connection& c, std::int64_t entity_id, std::int64_t limit) {
  auto st = c.cached(kFactsSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(entity_id, limit); !b) return fail(b.error());
  std::vector<EntityFact> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto fact = read_fact(*st);
    if (!fact) return fail(fact.error());
    out.push_back(std::move(*fact));
  }
  return out;
}

Result<std::vector<EntityWithFacts>> facts_for_entities(db::Database& memory,
                                                        std::span<const RankedEntity> entities,
                                                        std::int64_t facts_per_entity) {
  return memory.with([&](db::Connection& c) -> Result<std::vector<EntityWithFacts>> {
    std::vector<EntityWithFacts> out;
    out.reserve(entities.size());
    for (const RankedEntity& entity : entities) {
      auto facts = newest_facts(c, entity.id, facts_per_entity);
      if (!facts) return fail(facts.error());
      out.push_back({entity, std::move(*facts)});
    }
    return out;
  });
}

Result<std::vector<NameLookup>> lookup(db::Database& memory, std::span<const std::string> names,
                                       std::int64_t facts_per_entity) {
  return memory.with([&](db::Connection& c) -> Result<std::vector<NameLookup>> {
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    std::vector<NameLookup> out;
    std::set<std::string> seen;
    for (const std::string& name : names) {
      const std::string_view trimmed = util::trim(name);
      // The key is recorded before resolution, so a repeated name is dropped even when its first
      // use found nothing. "Robert Smith" and "robert smith." share one key, and the first
      // spelling is kept.
      if (trimmed.empty() || !seen.insert(alias_key(trimmed)).second) continue;
      NameLookup result{.name = std::string(trimmed), .entity = resolve_name(c, trimmed), .facts = {}};
      if (result.entity) {
        auto facts = newest_facts(c, result.entity->id, facts_per_entity);
        if (!facts) return fail(facts.error());
        result.facts = std::move(*facts);
      }
      out.push_back(std::move(result));
    }
    return out;
  });
}

Result<std::vector<EntityWithFacts>> top_entities_with_facts(db::Database& memory, std::int64_t wanted,
                                                             std::span<const std::string> kinds,
                                                             std::int64_t facts_per_entity) {
  auto top = ranked(memory, bounded(wanted, kMaxTop), kinds);
  if (!top) return fail(top.error());
  return facts_for_entities(memory, *top, bounded(facts_per_entity, kMaxFacts));
}

Result<LookupAnswer> lookup_task(const LookupRequest& request) {
  auto memory = db::Database::open_immutable(request.memory_db);
  if (!memory) return fail(memory.error());
  const std::int64_t facts = bounded(request.facts_per_entity, kMaxFacts);
  // A top of 0 still counts as set and is raised to 1 further down. With neither names nor top,
  // the name path runs on an empty list and returns an empty one.
  if (request.top && request.names.empty()) {
    auto top = top_entities_with_facts(**memory, *request.top, request.kinds, facts);
    if (!top) return fail(top.error());
    return LookupAnswer(std::move(*top));
  }
  auto by_name = lookup(**memory, request.names, facts);
  if (!by_name) return fail(by_name.error());
  return LookupAnswer(std::move(*by_name));
}

}  // namespace orv::memory::entities
