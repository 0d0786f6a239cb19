/*
 * Runs two full-text searches for one query, over the chunk texts and over the stored key texts,
 * and interleaves their ranked lists by position. `key_fts_leg` takes the base list from `fts_leg`
 * and returns it as it is when a switch is off, the query has no terms, or the key half fails or
 * finds nothing. Otherwise `key_matches` ranks chunks by their best key, `key_rows` loads those
 * chunks as hits, and the merge keeps one entry per chunk. Position in either list decides the
 * order first; similarity only separates hits at the same position.
 */
#include "memory/key_fts_leg.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "memory/fts_leg.h"
#include "memory/search_db.h"
#include "memory/stderr_line.h"
#include "util/env.h"

namespace orv::memory::search {

namespace {

// `bm25` is the raw FTS5 score, where smaller (more negative) means a better match.
struct KeyMatch {
  std::string chunk_id;
  double bm25;
};

// Every matching key, best bm25 per chunk, ordered best first (ties and
// NaNs by chunk id). The principal condition runs in the key statement
// itself so that keys of other principals never take the places of this
// principal's keys before the cut to `limit`.
Result<std::vector<KeyMatch>> key_matches(db::Connection& conn, const std::string& expr,
                                          const std::optional<std::string>& principal) {
  std::string sql = "SELECT k.chunk_id, bm25(memory_key_fts) FROM memory_key_fts k ";
  // The number 2 given to `principal_clause` here and to `bind_principal` below must stay the
  // same, since ?1 is taken by the match expression. Without a principal there is no join, so a
  // key whose chunk row is gone can still match here and is dropped in `key_rows`.
  if (principal) {
    sql += "JOIN memory_chunks mc ON mc.id = k.chunk_id WHERE memory_key_fts MATCH ?1 AND " +
           principal_clause(principal, 2);
  } else {
    sql += "WHERE memory_key_fts MATCH ?1";
  }
  auto st = conn.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, expr); !b) return fail(b.error());
  if (auto b = bind_principal(*st, principal, 2); !b) return fail(b.error());
  std::unordered_map<std::string, double> best;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = st->read_text(0);
    if (!id) return fail(id.error());
    const double bm25 = st->column_double(1);
    auto [it, fresh] = best.try_emplace(std::move(*id), bm25);
    // Keys scoring -0.4, -1.2 and -0.9 leave the chunk at -1.2. A NaN stored first stays, because
    // no comparison with it is true.
    if (!fresh && bm25 < it->second) it->second = bm25;
  }
  std::vector<KeyMatch> out;
  out.reserve(best.size());
  for (auto& [id, bm25] : best) out.push_back({id, bm25});
  std::ranges::sort(out, [](const KeyMatch& a, const KeyMatch& b) {
    if (a.bm25 < b.bm25) return true;
    if (b.bm25 < a.bm25) return false;
    // Real scores go before NaNs. Without this step a NaN would count as equal to every score,
    // which is not a valid ordering for the sort.
    const bool a_nan = std::isnan(a.bm25);
    const bool b_nan = std::isnan(b.bm25);
    if (a_nan != b_nan) return !a_nan;
    return a.chunk_id < b.chunk_id;
  });
  return out;
}

Result<std::vector<LegHit>> key_rows(db::Connection& conn, const std::vector<KeyMatch>& matches,
                                     std::size_t limit, bool include_archived) {
  auto st = conn.cached(leg_chunk_select("mc.id = ?1", include_archived));
  if (!st) return fail(st.error());
  std::vector<LegHit> rows;
  // The cut counts matches looked at, not rows found: with `limit` 3 and the second match filtered
  // out, two rows come back.
  for (std::size_t i = 0; i < matches.size() && i < limit; ++i) {
    auto hit = read_key_leg_row(*st, matches[i].chunk_id, matches[i].bm25);
    if (!hit) {
      // No row means the chunk select left this chunk out, for instance as archived, so the next
      // match is tried. Another error ends the key half.
      if (hit.error().code() == db::kNoRowsCode) continue;
      return fail(hit.error());
    }
    rows.push_back(std::move(*hit));
  }
  return rows;
}

}  // namespace

std::vector<LegHit> key_fts_leg(db::Connection& conn, std::string_view query, std::size_t limit,
                                bool include_archived, const std::optional<std::string>& principal) {
  std::vector<LegHit> base;
  if (auto b = fts_leg(conn, query, limit, include_archived, principal)) base = std::move(*b);
  if (!switch_on("ORV_KEYGEN_ENABLED") || !switch_on("ORV_MEMORY_KEY_FTS")) return base;
  const std::string expr = fts_query_terms(query);
  if (expr.empty()) return base;

  auto matches = key_matches(conn, expr, principal);
  if (!matches) return base;
  auto rows = key_rows(conn, *matches, limit, include_archived);
  if (!rows || rows->empty()) return base;
  if (env::is_set("DEBUG")) {
    write_stderr_line("[key-fts] " + std::to_string(rows->size()) + " chunks hit via question-key FTS");
  }

  struct Entry {
    std::size_t place;
    LegHit hit;
  };
  std::unordered_map<std::string, Entry> merged;
  // Base hits go in first, so a chunk found by both searches keeps its base hit, and the key row
  // can only move it forward: base place 4 and key place 1 give place 1.
  for (std::size_t i = 0; i < base.size(); ++i) merged.try_emplace(base[i].chunk_id, Entry{i, base[i]});
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto& row = (*rows)[i];
    auto [it, fresh] = merged.try_emplace(row.chunk_id, Entry{i, row});
    if (!fresh) it->second.place = std::min(it->second.place, i);
  }
  std::vector<Entry> entries;
  entries.reserve(merged.size());
  for (auto& [id, e] : merged) entries.push_back(std::move(e));
  // Ties on place and similarity go by chunk id, so the list never depends
  // on the map's order.
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    if (a.place != b.place) return a.place < b.place;
    if (a.hit.similarity > b.hit.similarity) return true;
    if (a.hit.similarity < b.hit.similarity) return false;
    return a.hit.chunk_id < b.hit.chunk_id;
  });
  std::vector<LegHit> out;
  for (auto& e : entries) {
    // The merged list can hold up to twice `limit` entries, so it is cut again here, after
    // sorting.
    if (out.size() >= limit) break;
    out.push_back(std::move(e.hit));
  }
  return out;
}

}  // namespace orv::memory::search
