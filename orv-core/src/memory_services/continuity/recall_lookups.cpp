/*
 * Reads two-column rows into maps keyed by id, and turns a chunk's near neighbours into extra
 * recall hits. The two map builders share one loop but treat failure in opposite ways: one drops
 * everything and returns the error, the other keeps the rows it could read. The hit builder
 * fetches all texts in one call, then pairs them with the neighbours by position.
 */
#include "continuity/recall_lookups.h"

#include "db/database.h"
#include "memory/chunk_store.h"
#include "vocabulary/scope_labels.h"

namespace orv::continuity::recall {

Result<IdMap> query_id_map(db::Database& db, std::string_view sql, const std::vector<IdParam>& params) {
  return db.with([&](db::Connection& c) -> Result<IdMap> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_exact(params); !b) return fail(b.error());
    IdMap out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = st->read_text(0);
      if (!id) return fail(id.error());
      // When an id repeats, the last row wins.
      out.insert_or_assign(*std::move(id), st->column_optional_text(1));
    }
    return out;
  });
}

IdMap collect_id_map(db::Statement& rows) {
  IdMap out;
  for (;;) {
    auto row = rows.step();
    // A failed step leaves nothing further to read reliably.
    if (!row || !*row) break;
    if (rows.column_is_null(0)) continue;
    auto id = rows.read_text(0);
    if (!id) continue;
    out.insert_or_assign(*std::move(id), rows.column_optional_text(1));
  }
  return out;
}

void expansion_results(db::Database& db, const std::vector<orv::memory::search::SimilarChunk>& neighbours,
                       double base_score, std::vector<orv::memory::SearchResult>& results,
                       std::uint64_t& appended) {
  if (neighbours.empty()) return;
  std::vector<std::string> ids;
  ids.reserve(neighbours.size());
  for (const auto& n : neighbours) ids.push_back(n.chunk_id);
  auto texts = memory::chunk_texts(db, ids);
  for (std::size_t i = 0; i < neighbours.size(); ++i) {
    const auto& n = neighbours[i];
    const double factor = n.provenance == "imported" ? 0.7 : n.provenance == "captured" ? 0.85 : 1.0;
    orv::memory::SearchResult hit;
    hit.chunk_id = n.chunk_id;
    hit.path = n.path;
    hit.chunk_scope = n.scope;
    hit.scope_label = vocabulary::label_for_scope(n.scope);
    // Pairing by index needs chunk_texts to return one entry per id, in the order asked.
    hit.text = std::move(texts[i]);
    // With base 0.5, similarity 0.8 and captured: 0.5 × 0.9 = 0.45, × 0.8 = 0.36, × 0.85 = 0.306.
    hit.score = factor * ((base_score * 0.9) * n.similarity);
    hit.raw_vector_sim = n.similarity;
    results.push_back(std::move(hit));
    ++appended;
  }
}

}  // namespace orv::continuity::recall
