// Semantic skill search; see semantic_search.h.
#include "skill_proposer/semantic_search.h"

#include <algorithm>

#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "memory/embeddings.h"
#include "memory/vector_legs.h"

namespace orv::skill_proposer {

Result<std::vector<SkillEmbeddingRow>> active_skill_embeddings(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::vector<SkillEmbeddingRow>> {
    // The statement comes from the connection's cache; a failure to get it, or to read a row,
    // returns before any result is built, so a caller gets the full list or an error and no
    // partial list.
    auto st = c.cached(db::kSkillEmbeddingsSql);
    if (!st) return fail(st.error());
    auto rows = db::collect_rows(*st, db::decode_skill_embedding_row);
    if (!rows) return fail(rows.error());
    std::vector<SkillEmbeddingRow> out;
    out.reserve(rows->size());
    for (auto& [name, text, embedding] : *rows)
      out.push_back({std::move(name), std::move(text), std::move(embedding)});
    return out;
  });
}

std::vector<SkillMatch> rank_skill_embeddings(std::span<const float> query,
                                              const std::vector<SkillEmbeddingRow>& rows,
                                              std::size_t k) {
  std::vector<SkillMatch> matches;
  matches.reserve(rows.size());
  for (const SkillEmbeddingRow& row : rows)
    matches.push_back({row.skill_name, memory::search::cosine_similarity(query, row.embedding)});
  // A stable sort is needed to keep the rows' order among equal scores; plain std::sort could
  // shuffle the many rows that score 0.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const SkillMatch& a, const SkillMatch& b) { return a.score > b.score; });
  // Cutting comes after sorting so the best survive. The size check matters because resize can
  // also grow: 7 rows with k at 100 would otherwise gain 93 nameless matches of score 0.
  if (matches.size() > k) matches.resize(k);
  return matches;
}

Result<std::vector<SkillMatch>> semantic_skill_search(db::Database& db, std::string_view query,
                                                      std::size_t k) {
  // With nothing stored there is nothing to rank: the query is not embedded,
  // so a project without a model still hears that no skill is embedded.
  auto rows = active_skill_embeddings(db);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::vector<SkillMatch>{};
  // Reached whenever a row exists, even with k at 0, so a model error is still reported for a
  // search that would return nothing.
  auto vector = memory::embeddings::embed_single(query);
  if (!vector) return fail(vector.error());
  return rank_skill_embeddings(*vector, *rows, k);
}

}  // namespace orv::skill_proposer
