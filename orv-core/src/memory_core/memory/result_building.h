// The last step of every memory search path: turning leg hits and blended
// candidates into SearchResult records, which is where a hit's final score
// is decided. Every builder is a pure function of its inputs and the
// environment (read at each call), never fails, and drops a hit by giving
// none; callers apply a builder to each hit of a list in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "memory/candidate_lookups.h"
#include "memory/search_candidate.h"
#include "memory/search_result.h"

namespace orv::memory::search {

// What the boost pass knows about one search. The maps are borrowed for the
// call; a null map counts as empty.
struct BoostContext {
  std::optional<std::string> scope;
  std::optional<std::string> project;
  const SupersessionSets* supersession = nullptr;
  const std::unordered_map<std::string, std::int64_t>* importance = nullptr;
  // ORV_MEMORY_W_IMPORTANCE as the caller clamped it to [0, 1].
  double importance_weight = 0.15;
  bool explain = false;
};

// Stored vectors by chunk id, and the query's own vector; both borrowed.
struct VerifyContext {
  const std::unordered_map<std::string, std::vector<float>>* vectors = nullptr;
  std::span<const float> query;
};

// The hit with the scope, project, trust, duplicate, importance, age and
// supersession factors applied and the tag bias and pin boost added; none
// when a scope or project hard filter excludes it.
std::optional<SearchResult> apply_boosts(const LegHit& hit, const BoostContext& context);

// Keyword-only search: project filter, project boost and pin boost only.
std::optional<SearchResult> keyword_only_result(const LegHit& hit,
                                                const std::optional<std::string>& project);

// Kept only when the chunk has a stored vector as long as the query's; the
// score is then the cosine between the two, clamped to [0, 1].
std::optional<SearchResult> verified_keyword_result(const LegHit& hit, const VerifyContext& context);

// verified_keyword_result over a list, in order.
std::vector<SearchResult> verify_keyword_hits(
    std::vector<LegHit> hits, const std::unordered_map<std::string, std::vector<float>>& vectors,
    std::span<const float> query);

// One result per candidate, same order. Breakdowns get `rerank`: "tail" for
// candidates outside the reranked head when `rerank_status` is "fired",
// else the status itself.
std::vector<SearchResult> finalize_results(std::vector<SearchCandidate> candidates,
                                           std::string_view rerank_status);

// How many candidates of one source may reach the result: for a "doc:"
// scope ORV_MEMORY_MAX_PER_SOURCE (3), else ORV_MEMORY_MAX_PER_SOURCE_LOG
// (4); 0 means no cap.
std::size_t per_source_cap(const std::optional<std::string>& chunk_scope);

// The key the per-source cap counts by (source_group_key; an absent scope
// counts as blank).
std::string source_key(const SearchCandidate& candidate);

}  // namespace orv::memory::search
