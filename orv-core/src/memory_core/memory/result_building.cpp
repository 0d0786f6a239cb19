// The four result builders and the per-source cap setting. Settings are
// read at every call so a test or an operator can change them between
// searches.
#include "memory/result_building.h"

#include <algorithm>
#include <utility>

#include "memory/category_score.h"
#include "memory/score_blend.h"
#include "memory/search_switches.h"
#include "memory/vector_legs.h"
#include "util/env.h"
#include "util/text.h"
#include "vocabulary/scope_labels.h"

namespace orv::memory::search {
namespace {

// A missing scope gives no label and skips the vocabulary lookup.
std::optional<std::string> label_of(const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  return vocabulary::label_for_scope(*scope);
}

// Two missing values do not match, so a hit without a project gets no project boost from a search
// that has none either.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

// A boost never penalises: settings below 1 count as 1.
double boost(std::string_view name, double fallback) {
  return std::max(1.0, env_weight(name, fallback));
}

// Added to the score, not multiplied. The default is 0, so a pin changes nothing until the setting
// is given.
double pin_boost(bool pinned) { return pinned ? env_weight("ORV_MEMORY_PIN_BOOST", 0.0) : 0.0; }

// Copies only what a hit carries. The score is left for each caller to set, because the builders
// compute it differently.
SearchResult result_of(const LegHit& hit) {
  SearchResult r;
  r.chunk_id = hit.chunk_id;
  r.path = hit.path;
  r.text = hit.text;
  r.chunk_tag = hit.chunk_tag;
  r.chunk_scope = hit.scope;
  r.scope_label = label_of(hit.scope);
  r.chunk_project = hit.project_id;
  r.created_at = hit.created_at;
  r.pinned = hit.pinned;
  return r;
}

}  // namespace

// An empty result means a hard filter dropped the hit. Otherwise the score is the similarity times
// all the factors, plus the tag bias and the pin boost.
std::optional<SearchResult> apply_boosts(const LegHit& hit, const BoostContext& context) {
  // A hit without a scope compares as an empty string, so a named scope drops it. The project
  // filter below is looser: a hit without a project passes.
  if (context.scope && scope_hard_filter_enabled() && hit.scope.value_or("") != *context.scope) {
    return std::nullopt;
  }
  if (hit.project_id && context.project && project_hard_filter_enabled() &&
      *hit.project_id != *context.project) {
    return std::nullopt;
  }
  const double s = same(hit.scope, context.scope) ? boost("ORV_MEMORY_SCOPE_BOOST", 2.0) : 1.0;
  const double p = same(hit.project_id, context.project) ? boost("ORV_MEMORY_PROJECT_BOOST", 2.0) : 1.0;
  const double t = trust_multiplier(hit.scope);

  // A chunk listed as both replaced and superseded counts only as replaced, so it gets one of the
  // two discounts and not both.
  const bool replaced = context.supersession && context.supersession->replaced.contains(hit.chunk_id);
  const bool duplicate =
      context.supersession && context.supersession->superseded_by.contains(hit.chunk_id) && !replaced;
  // The default weight 0.6 leaves a factor of 0.4. The cap at 1 keeps a larger weight from turning
  // the score negative.
  const double d = duplicate ? 1.0 - std::min(1.0, env_weight("ORV_MEMORY_W_DUP", 0.6)) : 1.0;

  double i = 1.0;
  if (context.importance_weight > 0) {
    double g = 0;
    if (context.importance) {
      if (const auto it = context.importance->find(hit.chunk_id); it != context.importance->end()) {
        // Ratings are clamped to 1–10 and 4 is neutral, as is a missing rating. With a weight of
        // 0.3, a 10 gives 1 + 0.3 × 6 / 6 = 1.3 and a 1 gives 1 − 0.3 × 3 / 6 = 0.85.
        g = static_cast<double>(std::clamp<std::int64_t>(it->second, 1, 10)) - 4.0;
      }
    }
    i = 1.0 + context.importance_weight * g / 6.0;
  }
  const double a = status_age_multiplier(hit.chunk_tag, hit.recency_days);
  const double r = replaced ? superseded_multiplier() : 1.0;
  const double b = tag_bias(hit.chunk_tag);
  const double n = pin_boost(hit.pinned);
  // The bias and the pin are added last, so no factor scales them: similarity 0.03 with both
  // boosts at 2 and the other factors at 1 is 0.12, and a pin boost of 0.05 makes it 0.17.
  const double score = hit.similarity * s * p * t * d * i * a * r + b + n;

  SearchResult out = result_of(hit);
  out.score = score;
  if (context.explain) {
    ScoreBreakdown parts;
    parts.rrf_base = hit.similarity;
    parts.scope_boost = s;
    parts.tag_bias = b;
    parts.pin_boost = n;
    parts.trust_mult = t;
    parts.dup_mult = d;
    parts.importance_mult = i;
    parts.use_mult = 1.0;
    parts.age_mult = a;
    parts.superseded_mult = r;
    parts.final_score = score;
    out.score_breakdown = std::move(parts);
  }
  return out;
}

// Applies the project filter, the project boost and the pin boost only; scope, trust, age and
// importance play no part in this score.
std::optional<SearchResult> keyword_only_result(const LegHit& hit,
                                                const std::optional<std::string>& project) {
  if (hit.project_id && project && project_hard_filter_enabled() && *hit.project_id != *project) {
    return std::nullopt;
  }
  double score = hit.similarity;
  if (same(hit.project_id, project)) score *= boost("ORV_MEMORY_PROJECT_BOOST", 2.0);
  score += pin_boost(hit.pinned);
  SearchResult out = result_of(hit);
  out.score = score;
  return out;
}

std::optional<SearchResult> verified_keyword_result(const LegHit& hit, const VerifyContext& context) {
  if (!context.vectors) return std::nullopt;
  const auto it = context.vectors->find(hit.chunk_id);
  // Vectors of different lengths cannot be compared, so a mismatch drops the hit just as a missing
  // vector does.
  if (it == context.vectors->end() || it->second.size() != context.query.size()) return std::nullopt;
  const double cosine = cosine_similarity(it->second, context.query);
  SearchResult out = result_of(hit);
  // The cosine replaces the keyword similarity altogether, and no boost is applied to it.
  out.score = cosine;
  out.raw_vector_sim = cosine;
  return out;
}

// Survivors keep the order of `hits`; they are not sorted by their new cosine scores.
std::vector<SearchResult> verify_keyword_hits(
    std::vector<LegHit> hits, const std::unordered_map<std::string, std::vector<float>>& vectors,
    std::span<const float> query) {
  const VerifyContext context{.vectors = &vectors, .query = query};
  std::vector<SearchResult> out;
  out.reserve(hits.size());
  for (const LegHit& hit : hits) {
    if (auto r = verified_keyword_result(hit, context)) out.push_back(*std::move(r));
  }
  return out;
}

std::vector<SearchResult> finalize_results(std::vector<SearchCandidate> candidates,
                                           std::string_view rerank_status) {
  std::vector<SearchResult> out;
  out.reserve(candidates.size());
  for (SearchCandidate& c : candidates) {
    if (c.score_breakdown) {
      // When reranking fired, a candidate without a logit was not scored by the model and is
      // marked "tail". Any other status is copied unchanged to each breakdown.
      const bool tail = rerank_status == "fired" && !c.score_breakdown->reranker_logit;
      c.score_breakdown->rerank = tail ? std::string("tail") : std::string(rerank_status);
    }
    SearchResult r;
    r.chunk_id = std::move(c.chunk_id);
    r.path = std::move(c.path);
    r.text = std::move(c.text);
    r.score = c.score;
    r.raw_vector_sim = c.raw_vector_sim;
    r.reranked = c.reranked;
    r.score_breakdown = std::move(c.score_breakdown);
    r.chunk_tag = std::move(c.chunk_tag);
    // The label has to be taken before the next line moves the scope away.
    r.scope_label = label_of(c.chunk_scope);
    r.chunk_scope = std::move(c.chunk_scope);
    r.chunk_project = std::move(c.chunk_project);
    r.created_at = std::move(c.created_at);
    r.pinned = c.pinned;
    r.principal_id = std::move(c.principal_id);
    r.source_ref = std::move(c.source_ref);
    out.push_back(std::move(r));
  }
  return out;
}

// A missing scope counts as a non-document, with a default of 4 against 3 for "doc:" scopes. A
// setting that does not parse falls back to the default, but a parsed 0 is returned as 0.
std::size_t per_source_cap(const std::optional<std::string>& chunk_scope) {
  const bool document = chunk_scope && chunk_scope->starts_with("doc:");
  const auto setting =
      util::parse_u64(env::get(document ? "ORV_MEMORY_MAX_PER_SOURCE" : "ORV_MEMORY_MAX_PER_SOURCE_LOG"));
  return setting ? static_cast<std::size_t>(*setting) : (document ? 3 : 4);
}

std::string source_key(const SearchCandidate& candidate) {
  // The view points into the candidate, so it is valid only while the candidate is; a missing
  // scope is passed on as empty text.
  const std::string_view scope = candidate.chunk_scope ? std::string_view(*candidate.chunk_scope) : "";
  return source_group_key(candidate.chunk_id, candidate.path, scope, candidate.source_ref);
}

}  // namespace orv::memory::search
