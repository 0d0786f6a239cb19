// The keyword-verified fallback. Embedding happens before the memory mutex
// is taken, and sorting after it is released, so the lock covers only the
// keyword leg and one vector lookup for at most 20 hits.
#include "memory/keyword_verified.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "brand/brand_stack.h"
#include "memory/chunk_lookups.h"
#include "memory/embedding_model.h"
#include "memory/embeddings.h"
#include "memory/fts_leg.h"
#include "memory/hybrid_search.h"
#include "memory/result_building.h"
#include "memory/search_db.h"
#include "memory/search_switches.h"
#include "memory/top_k.h"

namespace orv::memory::search {
namespace {

constexpr std::size_t kKeywordProposals = 20;

}  // namespace

std::vector<SearchResult> keyword_verified_candidates(db::Connection& conn,
                                                      std::span<const float> query_embedding,
                                                      std::string_view query,
                                                      const std::optional<std::string>& project,
                                                      std::string_view model) {
  auto found = fts_leg(conn, query, kKeywordProposals, false, std::nullopt);
  std::vector<LegHit> hits = found ? std::move(*found) : std::vector<LegHit>{};
  if (project && project_hard_filter_enabled()) {
    std::erase_if(hits, [&](const LegHit& h) { return h.project_id && *h.project_id != *project; });
  }
  if (hits.empty()) return {};

  std::unordered_map<std::string, std::vector<float>> vectors;
  // The model is bound after the ids, so a vector another model made never
  // meets this query even when the two share a width.
  const std::string sql = "SELECT chunk_id, embedding FROM memory_embeddings WHERE chunk_id IN (" +
                          placeholders(hits.size()) + ") AND model = ?" +
                          std::to_string(hits.size() + 1);
  if (auto st = conn.prepare(sql)) {
    bool bound = true;
    for (std::size_t i = 0; i < hits.size() && bound; ++i) {
      bound = st->bind(static_cast<int>(i + 1), hits[i].chunk_id).has_value();
    }
    bound = bound && st->bind(static_cast<int>(hits.size() + 1), model).has_value();
    while (bound) {
      auto row = st->step();
      if (!row || !*row) break;
      auto id = st->read_text(0);
      auto blob = st->read_blob(1);
      if (id && blob) vectors.insert_or_assign(*std::move(id), decode_embedding(*blob));
    }
  }
  return verify_keyword_hits(std::move(hits), vectors, query_embedding);
}

std::vector<SearchResult> keyword_verified_locked(db::Database& memory,
                                                  std::span<const float> query_embedding,
                                                  std::string_view query,
                                                  const std::optional<std::string>& project,
                                                  std::string_view model) {
  return memory.with([&](db::Connection& conn) {
    return keyword_verified_candidates(conn, query_embedding, query, project, model);
  });
}

std::vector<SearchResult> keyword_verified_search(db::Database& memory, std::string_view query,
                                                  std::size_t default_count,
                                                  const std::optional<std::string>& project) {
  if (brand::is_brand_stack()) {
    std::fputs("[mem-search] keyword-verified refused: brand_mode_requires_member_principal\n", stderr);
    return {};
  }
  if (!embeddings::ort_dylib_usable()) return {};
  const bool active = query_model_ready(memory);
  const std::string model =
      active ? embeddings::active_embed_model().model_id : std::string(embeddings::kDefaultModel);
  auto embedding = active ? embeddings::embed_query(query) : embeddings::embed_single(query);
  // An empty vector (the runner gave none) would only meet empty stored
  // blobs, at cosine 0: no evidence either way.
  if (!embedding || embedding->empty()) return {};
  const std::size_t k = memory::memory_top_k(default_count);

  auto results = keyword_verified_locked(memory, *embedding, query, project, model);
  std::stable_sort(results.begin(), results.end(), [](const SearchResult& a, const SearchResult& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.chunk_id < b.chunk_id;
  });
  if (results.size() > k) results.resize(k);
  return results;
}

}  // namespace orv::memory::search
