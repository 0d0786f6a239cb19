// Hybrid memory search: one query answered from the keyword, question-key
// and chunk vector legs, blended, adjusted, optionally reranked and picked
// for diversity. Every failure inside degrades to fewer results; the search
// itself never fails.
//
// The caller holds the memory connection's lock for the whole search
// (hybrid_search_locked does that for a shared connection). Thread-safe in
// the sense that concurrent searches on different connections do not
// interfere; one connection is used from the calling thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_result.h"
#include "memory/search_timings.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::memory {
class VectorCache;
}

namespace orv::memory::search {

// What the caller hands in; the caller owns every value for the call.
struct HybridSearchParams {
  std::string_view query;
  std::size_t top_k = 0;
  std::optional<std::string> scope;
  std::optional<std::string> project;
  bool with_breakdown = false;
  bool fast = false;    // skip the reranker
  bool browse = false;  // skip the score-gap cut
  bool include_archived = false;
  std::optional<std::string> principal;
  std::span<const float> query_embedding;
  bool reranker_enabled = false;
  std::size_t query_words = 0;
  std::chrono::steady_clock::time_point started_at{};
  // The model that made `query_embedding`; empty means the active model.
  // Only stored vectors of this model are compared with the query.
  std::string query_model;
  // The memory file, for the keyword leg's own connection; hybrid_search_locked
  // fills it when absent. None: the keyword leg runs on `conn` after the
  // vector legs.
  std::optional<std::string> db_path;
  // The vector cache the legs read; null is the process-wide one.
  VectorCache* vector_cache = nullptr;
};

// The principal filter the legs apply. `refused` is set for a principal
// that is not a principal id (the refusal line is written); the search then
// answers nothing.
struct PrincipalFilter {
  std::optional<std::string> id;
  bool refused = false;
};

// No principal: no filter. An invalid id: refused. An owner's self id
// ("principal:self:…") filters only when the vault holds rows of some other
// principal (a failing lookup keeps the filter). Any other valid id filters.
PrincipalFilter effective_principal_filter(sqlite::Connection& conn,
                                           const std::optional<std::string>& principal);

// Ranked results, best first. The connection must be locked by the caller.
std::vector<SearchResult> hybrid_search(sqlite::Connection& conn, const HybridSearchParams& params,
                                        SearchTimings& timings);

// Takes the shared connection's lock and runs hybrid_search with it.
std::vector<SearchResult> hybrid_search_locked(db::Database& memory,
                                               const HybridSearchParams& params,
                                               SearchTimings& timings);

// Keyword-only search for when no query vector can be had: the full-text
// leg under the principal filter, each hit turned into a keyword-only
// result for `project`. A failed leg writes "[mem-search] fts_search error:"
// and answers nothing.
std::vector<SearchResult> keyword_search_locked(db::Database& memory,
                                                const std::optional<std::string>& principal,
                                                std::string_view query, std::size_t limit,
                                                bool include_archived,
                                                const std::optional<std::string>& project);

// How many candidates each leg is asked for: with the reranker the larger
// of `top_k` and ORV_MEMORY_RERANK_K + 20 (50 when that is unset or 0),
// without it the larger of 20 and 4 × `top_k`.
std::size_t pool_size(std::size_t top_k, bool reranker_enabled);

// How many of the scores (best first) survive the score-gap cut: the list
// ends after the first drop wider than 0.002 within the first 2 × `top_k`,
// and never on a score under 0.005.
std::size_t score_gap_cut(std::span<const double> scores, std::size_t top_k);

// The text the reranker compares passages with: the question after the
// conversation context ("\n\nCurrent: …") when there is one, else the query.
std::string rerank_query_of(std::string_view query);

// Whether queries are embedded with the active model (true) or the base
// embedder: decided once per process from the memory file. A vault that
// still holds another model's vectors answers false and tells the operator
// to re-embed.
bool query_model_ready(db::Database& memory);

}  // namespace orv::memory::search
