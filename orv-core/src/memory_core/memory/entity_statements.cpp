// The statements of the entity kind and relation passes.
#include "memory/entity_statements.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "db/database.h"
#include "memory/entity_tables.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

// COALESCE matters: the reader skips rows with a NULL column, so without it an entity that no
// chunk mentions would never be offered. The inner LIMIT 1 has no ORDER BY, so any mentioning
// chunk may give the snippet. The outer order counts all mentions, those in archived chunks
// included.
constexpr std::string_view kUnclassifiedSql =
    "SELECT e.id, e.canonical, COALESCE((SELECT substr(c.text, 1, 240) FROM memory_entity_mentions m"
    " JOIN memory_chunks c ON c.id = m.chunk_id WHERE m.entity_id = e.id LIMIT 1), '') snippet"
    " FROM memory_entities e WHERE e.kind_source IS NULL"
    " ORDER BY (SELECT COUNT(*) FROM memory_entity_mentions m WHERE m.entity_id = e.id) DESC LIMIT ?1";

// Setting kind_source takes the entity out of kUnclassifiedSql, and the value 'llm' is what lets
// it into kPairsSql.
constexpr std::string_view kSetKindSql = "UPDATE memory_entities SET kind = ?1, kind_source = 'llm' WHERE id = ?2";
// Leaves `kind` as it is; the mark only keeps the entity from being selected for classification
// again.
constexpr std::string_view kMarkUnjudgedSql =
    "UPDATE memory_entities SET kind_source = 'unjudged' WHERE id = ?1 AND kind_source IS NULL";

// Joins the mentions to themselves by chunk. The test a.entity_id < b.entity_id yields each pair
// once, never an entity with itself, and fixes the order in which NOT EXISTS looks for a relation
// row. A row with any predicate, 'none' included, takes the pair out. The names and kinds need no
// aggregate because the two grouped ids determine them.
constexpr std::string_view kPairsSql =
    "SELECT a.entity_id, b.entity_id, ea.canonical, ea.kind, eb.canonical, eb.kind, MIN(a.chunk_id) evidence_id"
    " FROM memory_entity_mentions a"
    " JOIN memory_entity_mentions b ON b.chunk_id = a.chunk_id AND a.entity_id < b.entity_id"
    " JOIN memory_chunks c ON c.id = a.chunk_id AND c.archived = 0"
    " JOIN memory_entities ea ON ea.id = a.entity_id"
    " JOIN memory_entities eb ON eb.id = b.entity_id"
    " WHERE ea.kind_source = 'llm' AND eb.kind_source = 'llm'"
    " AND ea.kind != 'not_an_entity' AND eb.kind != 'not_an_entity'"
    " AND NOT EXISTS (SELECT 1 FROM memory_entity_relations r WHERE r.a_id = a.entity_id AND r.b_id = b.entity_id)"
    " GROUP BY a.entity_id, b.entity_id HAVING COUNT(DISTINCT a.chunk_id) >= ?1"
    " ORDER BY COUNT(DISTINCT a.chunk_id) DESC LIMIT ?2";

// GROUP BY returns a chunk once however many mention rows match it. A chunk's date is valid_at
// where it is set and created_at otherwise, so one created in January but valid from March sorts
// under March.
constexpr std::string_view kEvidenceSql =
    "SELECT c.id, substr(c.text, 1, 400) FROM memory_entity_mentions a"
    " JOIN memory_entity_mentions b ON b.chunk_id = a.chunk_id"
    " JOIN memory_chunks c ON c.id = a.chunk_id"
    " WHERE a.entity_id = ?1 AND b.entity_id = ?2 AND c.archived = 0 AND c.invalid_at IS NULL"
    " GROUP BY c.id ORDER BY COALESCE(c.valid_at, c.created_at) DESC LIMIT ?3";

constexpr std::int64_t kEvidenceRows = 3;

// REPLACE deletes the old row and inserts a whole new one, so nothing of an earlier verdict, such
// as its confidence, is carried over.
constexpr std::string_view kStoreRelationSql =
    "INSERT OR REPLACE INTO memory_entity_relations"
    " (a_id, b_id, predicate, subject_is_a, confidence, evidence_chunk_id, judged_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Steps `st` to the end, handing each row to `take`, which converts it or
// leaves it out.
template <class Take>
Status each_row(db::Statement& st, Take&& take) {
  // A step has three outcomes: an error, false at the end, true for a row. What `take` returns is
  // ignored, so a row it leaves out cannot end the loop.
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    take();
  }
}

// A limit as SQLite's signed integer, the largest one for what exceeds it.
std::int64_t sql_limit(std::uint64_t limit) {
  // A plain cast would turn the largest unsigned value into -1, and SQLite reads a negative LIMIT
  // as no limit.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

// Runs `sql` with its parameters through the statement cache and reads
// its rows with `reader`.
template <class Reader, class... Args>
auto select_rows(db::Connection& c, std::string_view sql, Reader&& reader, const Args&... args)
    -> decltype(reader(std::declval<db::Statement&>())) {
  // The declared return type is the reader's own result, so a failed prepare or bind converts to
  // it; plain auto could not settle on one type. `args` must follow the numbering of the
  // parameters in `sql`.
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  return reader(*st);
}

// Runs one cached statement with its parameters to its end.
template <class... Args>
Status run_cached(db::Connection& c, std::string_view sql, const Args&... args) {
  // The value of a successful run is dropped, so callers learn only whether it failed. This is why
  // their counters count statements run and not rows changed.
  if (auto n = c.execute_cached(sql, args...); !n) return fail(n.error());
  return {};
}

}  // namespace

Result<std::vector<UnclassifiedEntityRow>> read_unclassified_entities(db::Statement& st) {
  std::vector<UnclassifiedEntityRow> out;
  auto done = each_row(st, [&] {
    auto id = st.read_int(0);
    auto canonical = st.read_text(1);
    auto snippet = st.read_text(2);
    // Leaves the lambda, not the reader: this row is skipped and each_row steps on.
    if (!id || !canonical || !snippet) return;
    out.push_back({*id, std::move(*canonical), std::move(*snippet)});
  });
  if (!done) return fail(done.error());
  return out;
}

Result<std::vector<RelationCandidateRow>> read_relation_candidates(db::Statement& st) {
  std::vector<RelationCandidateRow> out;
  auto done = each_row(st, [&] {
    auto a_id = st.read_int(0);
    auto b_id = st.read_int(1);
    if (!a_id || !b_id) return;
    RelationCandidateRow row{*a_id, *b_id, {}, {}, {}, {}, {}};
    // The order must match columns 2 to 6 of kPairsSql. All five fields are strings, so a swap
    // would compile and put values in the wrong fields.
    std::string* texts[] = {&row.a_canonical, &row.a_kind, &row.b_canonical, &row.b_kind, &row.evidence_id};
    for (int i = 0; i < 5; ++i) {
      auto text = st.read_text(i + 2);
      if (!text) return;
      *texts[i] = std::move(*text);
    }
    // Reached only when all seven columns were read, so a half-filled row is never kept.
    out.push_back(std::move(row));
  });
  if (!done) return fail(done.error());
  return out;
}

Result<std::vector<EvidenceRow>> read_evidence_rows(db::Statement& st) {
  std::vector<EvidenceRow> out;
  auto done = each_row(st, [&] {
    auto id = st.read_text(0);
    auto snippet = st.read_text(1);
    if (!id || !snippet) return;
    out.push_back({std::move(*id), std::move(*snippet)});
  });
  if (!done) return fail(done.error());
  return out;
}

Status ensure_tables_locked(db::Database& db) {
  return db.with([](db::Connection& c) { return ensure_tables(c); });
}

Result<std::vector<KindCandidate>> unclassified_candidates(db::Database& db, std::uint64_t limit) {
  return db.with([&](db::Connection& c) {
    return select_rows(c, kUnclassifiedSql, read_unclassified_entities, sql_limit(limit));
  });
}

std::optional<KindVerdict> read_kind_verdict(const nlohmann::json& item, std::size_t count) {
  if (!item.is_object()) return std::nullopt;
  const auto entity = item.find("entity");
  if (entity == item.end()) return std::nullopt;
  const auto number = verdict_number(*entity);
  // Items are numbered from 1. With a count of 3, the numbers 1 to 3 pass and become positions 0
  // to 2 below; 0 has no position and is refused here.
  if (!number || *number < 1 || *number > count) return std::nullopt;

  const auto kind = item.find("kind");
  // The type check must come before get_ref, which throws when the value is not a string.
  if (kind == item.end() || !kind->is_string()) return std::nullopt;
  // The cleaned word is both what is compared and what is stored, so " Person " ends up in the
  // table as "person".
  std::string word = util::to_lower(util::trim(kind->get_ref<const std::string&>()));
  if (std::find(std::begin(kEntityKinds), std::end(kEntityKinds), word) == std::end(kEntityKinds))
    return std::nullopt;
  return KindVerdict{static_cast<std::size_t>(*number - 1), std::move(word)};
}

std::vector<KindVerdict> collect_kind_verdicts(const nlohmann::json& items, std::size_t count) {
  std::vector<KindVerdict> out;
  // Iterating a JSON object would visit its field values, so a lone item outside an array is
  // turned away here.
  if (!items.is_array()) return out;
  for (const auto& item : items)
    if (auto v = read_kind_verdict(item, count)) out.push_back(std::move(*v));
  return out;
}

Status apply_kind_verdicts(db::Database& db, const std::vector<KindCandidate>& candidates,
                           const std::vector<KindVerdict>& verdicts, const std::set<std::size_t>& judged,
                           std::uint64_t& written) {
  return db.with([&](db::Connection& c) -> Status {
    // Repeated positions are not merged. With "org" and then "person" for position 0, both updates
    // run, `written` grows by 2 and the row ends as "person".
    for (const KindVerdict& v : verdicts) {
      // Must stay ahead of the indexing: verdicts may carry a position past the end of the batch.
      if (v.index >= candidates.size()) continue;
      if (auto s = run_cached(c, kSetKindSql, v.kind, candidates[v.index].id); !s) return s;
      ++written;
    }
    // Runs only after all verdicts were stored. If one fails, nothing is marked, and the entities
    // not yet written keep their NULL and can be selected again.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // `judged` holds batch positions, not entity ids. A position that is in it but has no
      // verdict is left untouched, so that entity stays unclassified.
      if (judged.contains(i)) continue;
      if (auto s = run_cached(c, kMarkUnjudgedSql, candidates[i].id); !s) return s;
    }
    return {};
  });
}

Result<std::vector<EntityPair>> unjudged_pairs(db::Database& db, std::int64_t min_shared, std::uint64_t limit) {
  return db.with([&](db::Connection& c) {
    return select_rows(c, kPairsSql, read_relation_candidates, min_shared, sql_limit(limit));
  });
}

// The list may be shorter than the pair's shared count, or empty: kPairsSql counts unarchived
// chunks, while this selection also wants invalid_at to be NULL.
Result<std::vector<EvidenceRow>> shared_chunks(db::Database& db, std::int64_t a_id, std::int64_t b_id) {
  return db.with([&](db::Connection& c) {
    return select_rows(c, kEvidenceSql, read_evidence_rows, a_id, b_id, kEvidenceRows);
  });
}

std::vector<std::string> flatten_excerpts(const std::vector<EvidenceRow>& excerpts) {
  std::vector<std::string> out;
  out.reserve(excerpts.size());
  for (const EvidenceRow& e : excerpts) {
    std::string line = e.snippet;
    // Each line feed becomes one blank and runs inside the text are not collapsed, so indented
    // lines leave wider gaps.
    std::replace(line.begin(), line.end(), '\n', ' ');
    out.emplace_back(util::trim(line));
  }
  return out;
}

std::vector<RelationVerdict> collect_relation_verdicts(const nlohmann::json& items, std::size_t pair_count) {
  std::vector<RelationVerdict> out;
  // As for the kinds, an object must not be walked field by field as if it were a list.
  if (!items.is_array()) return out;
  for (const auto& item : items)
    if (auto v = read_relation_verdict(item, pair_count)) out.push_back(std::move(*v));
  return out;
}

Status store_relation_verdicts(db::Database& db, const std::vector<RelationVerdict>& verdicts,
                               const std::vector<EntityPair>& pairs, std::string_view judged_at,
                               std::uint64_t& written, std::uint64_t& related) {
  return db.with([&](db::Connection& c) -> Status {
    for (const RelationVerdict& v : verdicts) {
      if (v.pair_index >= pairs.size()) continue;
      // A verdict carries only a position; the ids and the evidence chunk come from the pair.
      // `pairs` must therefore be the same list, in the same order, that the items were numbered
      // against.
      const EntityPair& p = pairs[v.pair_index];
      const std::int64_t subject_is_a = v.subject_is_a ? 1 : 0;
      if (auto s = run_cached(c, kStoreRelationSql, p.a_id, p.b_id, v.predicate, subject_is_a, v.confidence,
                              p.evidence_id, judged_at);
          !s)
        return s;
      ++written;
      // A "none" verdict is stored like the others, because having a row is what stops
      // unjudged_pairs from offering the pair again. It only stays out of this count.
      if (v.predicate != "none") ++related;
    }
    return {};
  });
}

}  // namespace orv::memory::entities
