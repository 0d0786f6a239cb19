/*
 * Ranks memory chunks for a query by blending vector hits with keyword hits, and falls back to
 * keywords alone when the vector side returns nothing. The blended list goes through project and
 * scope handling, a per-source cap, an optional rerank, score adjustments, duplicate collapse, a
 * gap cut and a diversity pick. The order of these stages matters: several rely on a best-first
 * list, so it is sorted again after the adjustments. The locked entry points run a whole search
 * inside the database's `with`. Stage times and counts go into the caller's SearchTimings.
 */
#include "memory/hybrid_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/database.h"
#include "memory/candidate_lookups.h"
#include "memory/category_score.h"
#include "memory/chunk_lookups.h"
#include "memory/embeddings.h"
#include "memory/entities.h"
#include "memory/fts_leg.h"
#include "memory/key_fts_leg.h"
#include "memory/legs_runner.h"
#include "memory/mmr_select.h"
#include "memory/query_gates.h"
#include "memory/rerank_rescore.h"
#include "memory/reranker.h"
#include "memory/result_building.h"
#include "memory/score_blend.h"
#include "memory/search_db.h"
#include "memory/search_switches.h"
#include "memory/stderr_line.h"
#include "memory/vector_legs.h"
#include "principal/principal.h"
#include "util/elapsed.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::search {
namespace {

using Clock = std::chrono::steady_clock;

// Two cosine defaults hang on whether this model is active: the rerank skip threshold (0.75,
// otherwise 0.92) and the key floor (0.35, otherwise 0.68).
constexpr std::string_view kBaseModel = "all-MiniLM-L6-v2";
constexpr std::string_view kSelfPrefix = "principal:self:";

using util::ms_since;

// Only the variable's presence counts, so DEBUG=0 turns the lines on as well.
bool debug_on() { return env::get("DEBUG").has_value(); }

void debug_line(const std::string& text) {
  if (debug_on()) write_stderr_line(text);
}

// Unset and unparsable settings both come back empty, so a caller's value_or default covers the
// two cases.
std::optional<std::uint64_t> env_unsigned(std::string_view name) {
  const auto text = env::get(name);
  if (!text) return std::nullopt;
  return util::parse_u64(std::string_view(*text));
}

// ORV_MEMORY_RERANK_K when it names a size above 0.
std::optional<std::uint64_t> rerank_k_setting() {
  // Zero is treated as unset; otherwise it would ask the reranker to score no passages.
  const auto k = env_unsigned("ORV_MEMORY_RERANK_K");
  if (!k || *k == 0) return std::nullopt;
  return k;
}

// Compares `b` with the room left before adding, since an unsigned sum would wrap round to a small
// pool.
std::size_t saturating_add(std::size_t a, std::uint64_t b) {
  const auto max = std::numeric_limits<std::size_t>::max();
  return b > max - a ? max : a + static_cast<std::size_t>(b);
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
  const auto max = std::numeric_limits<std::size_t>::max();
  // The zero test comes first because it guards the division.
  return a != 0 && b > max / a ? max : a * b;
}

bool base_model_active() { return embeddings::active_embed_model().model_id == kBaseModel; }

// Best first; scores that do not compare fall to the chunk id. Stable
// sorting keeps this safe when a score is not a number.
void sort_candidates(std::vector<SearchCandidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const SearchCandidate& a, const SearchCandidate& b) {
                     if (!std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score)
                       return a.score > b.score;
                     // Equal scores land here too, so the order does not depend on which leg
                     // returned a row first.
                     return a.chunk_id < b.chunk_id;
                   });
}

void sort_results(std::vector<SearchResult>& list) {
  std::stable_sort(list.begin(), list.end(), [](const SearchResult& a, const SearchResult& b) {
    if (!std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score)
      return a.score > b.score;
    return a.chunk_id < b.chunk_id;
  });
}

// Has to follow a score change made outside the adjustment loop, or the breakdown would report an
// outdated total. Without a breakdown it does nothing.
void record_final(SearchCandidate& c) {
  if (c.score_breakdown) c.score_breakdown->final_score = c.score;
}

std::vector<std::string> ids_of(const std::vector<SearchCandidate>& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const auto& c : list) ids.push_back(c.chunk_id);
  return ids;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += util::quoted(texts[i]);
  }
  out += "]";
  return out;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Fetches only `top_k` rows, not the wider pool, since no blend or rerank follows. A failed
// keyword search counts as no hits, so the caller gets an empty list and not an error.
std::vector<SearchResult> keyword_only(sqlite::Connection& conn, const HybridSearchParams& p,
                                       const std::string& working_query,
                                       const std::optional<std::string>& filter,
                                       SearchTimings& timings) {
  const auto fts_start = Clock::now();
  auto rows = fts_leg(conn, working_query, p.top_k, p.include_archived, filter);
  timings.fts_ms = ms_since(fts_start);
  std::vector<LegHit> hits = rows ? std::move(*rows) : std::vector<LegHit>{};
  relative_keyword_similarity(hits);
  timings.candidates = hits.size();

  const auto lookup_start = Clock::now();
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const auto& h : hits) ids.push_back(h.chunk_id);
  const SupersessionSets sets = superseded_ids(conn, ids);
  const auto importance = chunk_importance(conn, ids);
  timings.setup_ms += ms_since(lookup_start);

  BoostContext context;
  context.scope = p.scope;
  context.project = p.project;
  // The context holds pointers to these two locals, so both must outlive the loop over the hits.
  context.supersession = &sets;
  context.importance = &importance;
  context.importance_weight = std::clamp(env_weight("ORV_MEMORY_W_IMPORTANCE", 0.15), 0.0, 1.0);
  context.explain = p.with_breakdown;

  std::vector<SearchResult> results;
  for (const auto& hit : hits) {
    // A hit for which apply_boosts returns nothing is dropped, so fewer than `top_k` results can
    // come back.
    if (auto r = apply_boosts(hit, context)) results.push_back(std::move(*r));
  }
  sort_results(results);
  if (results.size() > p.top_k) results.resize(p.top_k);
  return results;
}

}  // namespace

// With the reranker on and `top_k` 10, a setting of 40 gives max(10, 20 + 40) = 60, and no setting
// gives 50. With it off, `top_k` 10 gives 4 × 10 = 40, and `top_k` 3 gives the minimum of 20.
std::size_t pool_size(std::size_t top_k, bool reranker_enabled) {
  if (reranker_enabled) {
    if (const auto k = rerank_k_setting()) return std::max(top_k, saturating_add(20, *k));
    return std::max<std::size_t>(top_k, 50);
  }
  return std::max<std::size_t>(20, saturating_mul(4, top_k));
}

// Returns how many leading scores to keep; `scores` must be sorted best first. With `top_k` 2 and
// {0.030, 0.029, 0.020, 0.019}, the first step is 0.001 and the second 0.009, which is over 0.002,
// so the cut falls after two.
std::size_t score_gap_cut(std::span<const double> scores, std::size_t top_k) {
  const std::size_t window = std::min(scores.size(), saturating_mul(2, top_k));
  // Written as a negated comparison so that a top score that is not a number also keeps nothing.
  if (window == 0 || !(scores[0] >= 0.005)) return 0;
  // Without a wide gap the whole window stands and only scores under 0.005 are trimmed from its
  // end: {0.006, 0.0055, 0.0049} keeps two.
  std::size_t cut = window;
  for (std::size_t i = 0; i + 1 < window; ++i) {
    if (scores[i] - scores[i + 1] > 0.002) {
      cut = i + 1;
      break;
    }
  }
  while (cut > 0 && scores[cut - 1] < 0.005) --cut;
  return cut;
}

// Cuts at the first marker and trims what follows, so "earlier talk\n\nCurrent: where is it? "
// becomes "where is it?". If only blanks follow the marker, the whole query is used, so the
// reranker is not handed an empty question.
std::string rerank_query_of(std::string_view query) {
  constexpr std::string_view kMarker = "\n\nCurrent: ";
  const auto at = query.find(kMarker);
  if (at != std::string_view::npos) {
    const auto rest = util::trim(query.substr(at + kMarker.size()));
    if (!rest.empty()) return std::string(rest);
  }
  return std::string(query);
}

// A caller must test `refused` before using `id`: a refused principal also carries an empty id,
// and an empty id on its own means no filter at all.
PrincipalFilter effective_principal_filter(sqlite::Connection& conn,
                                           const std::optional<std::string>& principal) {
  if (!principal) return {};
  if (!principal::is_valid_principal_id(*principal)) {
    write_stderr_line("[mem-search] principal filter refused: " + util::quoted(*principal) +
                      " is not a principal id");
    return {.id = std::nullopt, .refused = true};
  }
  if (principal->starts_with(kSelfPrefix)) {
    // The owner sees everything while the vault holds no one else's
    // memories; a lookup that fails keeps the owner's filter rather than
    // opening the vault.
    auto other = conn.query_exists(
        "SELECT 1 FROM memory_chunks WHERE principal_id IS NOT NULL AND principal_id != ?1 LIMIT 1",
        *principal);
    // Rows with a NULL principal do not count as someone else's, so a vault holding only the
    // owner's rows and unowned ones is searched without a filter.
    if (other && !*other) return {};
  }
  return {.id = principal, .refused = false};
}

std::vector<SearchResult> hybrid_search(sqlite::Connection& conn, const HybridSearchParams& p,
                                        SearchTimings& timings) {
  const auto search_start = Clock::now();
  // A default time point means the caller did not time the wait for the lock; measuring from it
  // would give a meaningless figure.
  timings.lock_db_ms = p.started_at == Clock::time_point{} ? 0 : ms_since(p.started_at);

  const PrincipalFilter filter = effective_principal_filter(conn, p.principal);
  if (filter.refused) return {};

  const std::size_t pool = pool_size(p.top_k, p.reranker_enabled);

  const auto expand_start = Clock::now();
  // The aliases reach only the keyword searches. The embedding was handed in ready-made, and the
  // reranker later works from `p.query`.
  const auto aliases = entities::expand_query(conn, p.query, 4);
  timings.setup_ms += ms_since(expand_start);
  std::string working_query(p.query);
  if (!aliases.empty()) {
    for (const auto& a : aliases) {
      working_query += ' ';
      working_query += a;
    }
    debug_line("[mem-search] entity expansion: +" + quoted_list(aliases));
  }

  std::optional<std::string> db_path;
  // Without a path no keyword inputs are set, and the keyword search runs later on this connection
  // instead.
  if (parallel_fts_enabled() && p.db_path && !p.db_path->empty()) db_path = p.db_path;

  // `inputs` keeps the address of `channels` and of the connection, so both must stay alive while
  // the legs run.
  LegsChannels channels;
  LegsInputs inputs;
  if (db_path) {
    inputs.keyword = KeywordThreadInputs{.db_path = *db_path,
                                         .query = working_query,
                                         .pool = pool,
                                         .include_archived = p.include_archived,
                                         .principal = filter.id};
  }
  inputs.channels = &channels;
  inputs.conn = &conn;
  const std::string query_model =
      p.query_model.empty() ? embeddings::active_embed_model().model_id : p.query_model;
  inputs.query =
      VectorQuery{.embedding = p.query_embedding, .model = query_model, .cache = p.vector_cache};
  inputs.pool = pool;
  inputs.include_archived = p.include_archived;
  inputs.principal = filter.id;
  inputs.keyword_deadline = std::chrono::milliseconds(fts_deadline_ms());
  inputs.legs_start = search_start;
  LegsOutcome legs;
  // With no embedding the legs are not started and `legs` stays empty, which leads straight into
  // the keyword-only path below.
  if (!p.query_embedding.empty()) {
    legs = run_legs_parallel(inputs, timings);
  }

  // Any keyword hits the legs brought back are not used here; keyword_only runs its own search
  // with its own limit.
  if (legs.vector.hits.empty()) return keyword_only(conn, p, working_query, filter.id, timings);

  // Candidate vectors for the diversity pick, and the legs' rows in the
  // blend's common form.
  EmbeddingMap vectors;
  std::vector<LegHit> vector_rows;
  vector_rows.reserve(legs.vector.hits.size());
  // The similarity each lifted chunk was ranked by, kept because the loop after the blend
  // overwrites `raw_vector_sim` with the chunk's own cosine. The rerank gate reads it later.
  std::unordered_map<std::string, double> lifted;
  for (auto& h : legs.vector.hits) {
    vector_rows.push_back(h.to_leg_hit());
    if (legs.vector.raw_vector_sims.contains(h.chunk_id)) lifted.emplace(h.chunk_id, h.similarity);
    // Moving the embedding out must come last, after the row has been built from the hit.
    vectors.emplace(h.chunk_id, std::move(h.embedding));
  }
  std::vector<LegHit> keyword_rows;
  if (legs.keyword_hits) {
    keyword_rows = std::move(*legs.keyword_hits);
  } else {
    const auto fts_start = Clock::now();
    keyword_rows = key_fts_leg(conn, working_query, pool, p.include_archived, filter.id);
    timings.fts_ms = ms_since(fts_start);
  }

  const auto lookup_start = Clock::now();
  std::vector<std::string> row_ids;
  row_ids.reserve(vector_rows.size() + keyword_rows.size());
  for (const auto& r : vector_rows) row_ids.push_back(r.chunk_id);
  for (const auto& r : keyword_rows) row_ids.push_back(r.chunk_id);
  // Looked up for the rows of both legs at once; the adjustments and the duplicate collapse
  // further down both read these sets.
  const SupersessionSets sets = superseded_ids(conn, row_ids);
  timings.setup_ms += ms_since(lookup_start);

  const auto blend_start = Clock::now();
  std::vector<SearchCandidate> list =
      blend_scores(std::move(vector_rows), std::move(keyword_rows), p.with_breakdown);
  // The blend knows a lifted chunk only by its key's cosine; its own cosine
  // is what the result reports.
  for (auto& c : list) {
    const auto raw = legs.vector.raw_vector_sims.find(c.chunk_id);
    if (raw == legs.vector.raw_vector_sims.end()) continue;
    c.raw_vector_sim = raw->second;
    if (c.score_breakdown) c.score_breakdown->cosine = raw->second;
  }

  // Project.
  if (p.project) {
    const std::size_t before = list.size();
    if (project_hard_filter_enabled()) {
      // A chunk without a project passes this filter; only one that names a different project is
      // removed.
      std::erase_if(list, [&](const SearchCandidate& c) {
        return c.chunk_project && *c.chunk_project != *p.project;
      });
      debug_line(fmt::format("[mem-search] project hard-filter active='{}' kept {}/{}", *p.project,
                             list.size(), before));
    } else {
      // The lower bound of 1 keeps a small setting from turning the boost into a penalty.
      const double m = std::max(1.0, env_weight("ORV_MEMORY_PROJECT_BOOST", 2.0));
      std::size_t affected = 0;
      for (auto& c : list) {
        if (c.chunk_project != p.project) continue;
        ++affected;
        c.score *= m;
        record_final(c);
      }
      debug_line(
          fmt::format("[mem-search] project boost active='{}' multiplier={:.2f} affected={}/{}",
                      *p.project, m, affected, list.size()));
    }
  }

  // Scope.
  if (p.scope) {
    const std::size_t before = list.size();
    if (scope_hard_filter_enabled()) {
      // Stricter than the project filter: a chunk without a scope counts as "" and is removed
      // unless "" is the scope asked for.
      std::erase_if(
          list, [&](const SearchCandidate& c) { return c.chunk_scope.value_or("") != *p.scope; });
      debug_line(fmt::format("[mem-search] scope hard-filter active='{}' kept {}/{}", *p.scope,
                             list.size(), before));
    } else {
      // Multiplies on top of the project boost: with both defaults, a chunk matching project and
      // scope goes from 0.01 to 0.04.
      const double m = std::max(1.0, env_weight("ORV_MEMORY_SCOPE_BOOST", 2.0));
      std::size_t affected = 0;
      for (auto& c : list) {
        if (c.chunk_scope != p.scope) continue;
        ++affected;
        c.score *= m;
        if (c.score_breakdown) c.score_breakdown->scope_boost = m;
        record_final(c);
      }
      debug_line(
          fmt::format("[mem-search] scope boost active='{}' multiplier={:.2f} affected={}/{}",
                      *p.scope, m, affected, list.size()));
    }
  }

  // Taken after the filters, so the lookups skip removed chunks. Sorting the list later does no
  // harm, because the results are found by id and not by position.
  const std::vector<std::string> ids = ids_of(list);
  const auto importance = chunk_importance(conn, ids);
  const auto uses = chunk_use_stats(conn, ids);
  const double w_imp = std::clamp(env_weight("ORV_MEMORY_W_IMPORTANCE", 0.15), 0.0, 1.0);
  timings.candidates = list.size();
  // The cap below keeps whichever candidates of a source it meets first, so the list has to be
  // best first by then.
  sort_candidates(list);
  const auto refs = source_refs(conn, ids);
  for (auto& c : list) {
    const auto r = refs.find(c.chunk_id);
    c.source_ref = r == refs.end() ? std::nullopt : std::optional<std::string>(r->second);
  }

  // Per-source cap: pinned memories pass uncounted.
  {
    std::unordered_map<std::string, std::size_t> per_source;
    const std::size_t before = list.size();
    // A cap of 2 lets the counts 1 and 2 through and drops the third candidate from that source; a
    // cap of 0 means no limit. The counters are captured by reference because the algorithm may
    // copy the predicate.
    std::erase_if(list, [&](const SearchCandidate& c) {
      if (c.pinned) return false;
      const std::size_t cap = per_source_cap(c.chunk_scope);
      if (cap == 0) return false;
      return ++per_source[source_key(c)] > cap;
    });
    if (list.size() < before) {
      debug_line(fmt::format("[mem-search] per-source cap dropped {} candidate(s), {} remain",
                             before - list.size(), list.size()));
    }
  }

  // Rerank gate.
  double top_cosine = 0;
  // A lifted chunk is judged by the similarity that lifted it, any other by its own cosine. A top
  // candidate with neither leaves 0, which does not reach a positive threshold.
  if (!list.empty()) {
    const auto l = lifted.find(list[0].chunk_id);
    if (l != lifted.end()) {
      top_cosine = l->second;
    } else if (list[0].raw_vector_sim) {
      top_cosine = *list[0].raw_vector_sim;
    }
  }
  double threshold = base_model_active() ? 0.75 : 0.92;
  // The fallback of -1 lies outside the accepted range, so an unset variable and one outside 0 to
  // 1 both leave the model's default in place.
  if (const double t = env_weight("ORV_MEMORY_RERANK_SKIP_COSINE", -1); t >= 0 && t <= 1)
    threshold = t;
  const std::uint64_t min_words = env_unsigned("ORV_MEMORY_RERANK_MIN_QUERY_WORDS").value_or(4);
  const std::uint64_t max_words = env_unsigned("ORV_RERANK_MAX_QUERY_WORDS").value_or(64);
  // The two limits differ at the edge: with the defaults, 4 words are too few and 5 are enough,
  // while 64 words are still accepted and 65 are too many.
  const bool too_short = p.query_words <= min_words;
  const bool too_long = p.query_words > max_words;
  const bool high_cosine = top_cosine >= threshold;
  const bool skipped = p.fast || too_long || high_cosine || too_short;

  bool fired = false;
  if (p.reranker_enabled && skipped && !list.empty()) {
    debug_line(
        fmt::format("[mem-search] rerank SKIPPED — top_cosine={:.4f} >= {:.2f} threshold OR "
                    "too_short_for_rerank={}; using RRF order",
                    top_cosine, threshold, bool_text(too_short)));
  }
  if (p.reranker_enabled && !skipped && !list.empty()) {
    // Bounded by the list's length, because the passages and the span handed to the rescoring both
    // read the first K entries.
    const std::size_t K =
        rerank_k_setting()
            ? static_cast<std::size_t>(std::min<std::uint64_t>(*rerank_k_setting(), list.size()))
            : std::min<std::size_t>(30, list.size());
    std::vector<std::string> passages;
    passages.reserve(K);
    std::uint64_t chars = 0;
    for (std::size_t i = 0; i < K; ++i) {
      passages.push_back(list[i].text);
      chars += list[i].text.size();
    }
    timings.docs_chars = chars;
    timings.rerank_pairs = K;
    const auto rerank_start = Clock::now();
    auto scores = rerank(rerank_query_of(p.query), passages);
    timings.rerank_ms = ms_since(rerank_start);
    // A failure leaves the list and `fired` as they were, so the blended order stands and the gap
    // cut still applies.
    if (!scores) {
      debug_line("[mem-search] reranker failed: " + scores.error().chain() +
                 " — falling back to RRF order");
    } else {
      std::vector<SearchCandidate> next;
      next.reserve(list.size());
      apply_rerank_scores(std::move(*scores), std::span<const SearchCandidate>(list.data(), K),
                          env_weight("ORV_MEMORY_W_RECENCY", 0.1), next);
      // Candidates past K were not scored by the reranker. They keep their scores and follow the
      // rescored ones until the sort after the adjustments.
      for (std::size_t i = K; i < list.size(); ++i) next.push_back(std::move(list[i]));
      list = std::move(next);
      fired = true;
      timings.rerank_fired = true;
      debug_line(fmt::format("[mem-search] reranker reordered top {} candidates; top_score={:.4f}",
                             K, list.empty() ? 0.0 : list[0].score));
    }
  }

  // The first matching case names the stage, so a fast search that also had a high cosine reports
  // skipped_caller.
  std::string_view stage;
  if (!p.reranker_enabled) {
    stage = "disabled";
  } else if (fired) {
    stage = "fired";
  } else if (p.fast) {
    stage = "skipped_caller";
  } else if (high_cosine) {
    stage = "skipped_high_cosine";
  } else if (too_short) {
    stage = "skipped_short_query";
  } else {
    stage = "error_fallback";
  }

  // Adjustments.
  {
    const double w_dup = std::clamp(env_weight("ORV_MEMORY_W_DUP", 0.6), 0.0, 1.0);
    const double w_use = std::clamp(env_weight("ORV_MEMORY_USE_MULT", 1.0), 0.0, 1.0);
    const double pin_boost = env_weight("ORV_MEMORY_PIN_BOOST", 0);
    const double key_floor = env_weight("ORV_MEMORY_KEY_FLOOR", base_model_active() ? 0.35 : 0.68);
    const double key_boost = env_weight("ORV_MEMORY_KEY_BOOST", 0.5);
    std::size_t demoted = 0;
    // Multipliers are applied before the tag bias, pin boost and key boost, so those added amounts
    // are not scaled by trust, age or use.
    for (auto& c : list) {
      const double t = trust_multiplier(c.chunk_scope);
      if (t != 1) {
        c.score *= t;
        ++demoted;
      }
      const bool replaced = sets.replaced.contains(c.chunk_id);
      double d = 1;
      // A replaced fact is exempt from the duplicate penalty and takes superseded_multiplier
      // further down, so it is not marked down for both. With the default weight a plain duplicate
      // keeps 1 - 0.6 = 0.4 of its score.
      if (sets.superseded_by.contains(c.chunk_id) && !replaced) {
        d = 1 - w_dup;
        if (d != 1) c.score *= d;
      }
      const double a = status_age_multiplier(c.chunk_tag, c.recency_days);
      if (a != 1) c.score *= a;
      double u = 1;
      if (replaced) {
        u = superseded_multiplier();
        if (u != 1) c.score *= u;
      }
      double i = 1;
      if (w_imp > 0) {
        const auto imp = importance.find(c.chunk_id);
        // An unknown importance counts as 4, the neutral point. At the default weight, 10 gives 1
        // + 0.15 × 6 / 6 = 1.15 and 1 gives 1 - 0.15 × 3 / 6 = 0.925.
        const double v = imp == importance.end()
                             ? 4.0
                             : static_cast<double>(std::clamp<std::int64_t>(imp->second, 1, 10));
        i = 1 + w_imp * (v - 4) / 6;
        if (i != 1) c.score *= i;
      }
      // Stays neutral until a chunk has three recorded uses. At full weight, 3 citations in 4 uses
      // give 1 + 0.15 × (2 × 0.75 - 1) = 1.075, and citations in half the uses give exactly 1.
      double m = 1;
      if (const auto use = uses.find(c.chunk_id);
          use != uses.end() && use->second.uses >= 3 && w_use != 0) {
        const double n = static_cast<double>(use->second.uses);
        m = 1 + 0.15 * w_use * (2 * std::min(1.0, std::max(0.0, use->second.cited / n)) - 1);
        // A correction first takes away any gain from citations, then subtracts. With 4 uses, 3
        // cited and 1 corrected, 1.075 drops to 1 and then by 0.15 × 2 × 0.25 to 0.925.
        if (use->second.corrected > 0) {
          m = std::min(m, 1.0) - 0.15 * w_use * 2 * std::min(1.0, use->second.corrected / n);
        }
        m = std::min(std::max(0.85, m), 1.15);
        if (m != 1) c.score *= m;
      }
      const double g = tag_bias(c.chunk_tag);
      if (g != 0) c.score += g;
      const double pin = c.pinned ? pin_boost : 0.0;
      if (pin != 0) c.score += pin;
      double b = 0;
      const auto key = legs.key_matches.find(c.chunk_id);
      // With the base model's defaults a key cosine of 0.5 adds 0.25, while 0.3 misses the floor
      // and adds nothing. The breakdown still lists such a match, with a boost of 0.
      if (key != legs.key_matches.end() && key->second.score >= key_floor) {
        b = key->second.score * key_boost;
        if (b != 0) c.score += b;
      }
      if (auto& bd = c.score_breakdown) {
        bd->trust_mult = t;
        bd->dup_mult = d;
        bd->age_mult = a;
        bd->superseded_mult = u;
        bd->importance_mult = i;
        bd->use_mult = m;
        bd->tag_bias = g;
        bd->pin_boost = pin;
        if (key == legs.key_matches.end()) {
          bd->key_hit.reset();
        } else {
          const auto l = lifted.find(c.chunk_id);
          KeyHit hit;
          hit.key_text = key->second.text;
          hit.key_cosine = key->second.score;
          hit.fact_cosine = l != lifted.end() ? std::optional<double>(l->second) : c.raw_vector_sim;
          hit.lifted = l != lifted.end();
          hit.boost = b;
          bd->key_hit = std::move(hit);
        }
        bd->final_score = c.score;
      }
    }
    if (demoted > 0) {
      debug_line(fmt::format(
          "[mem-trust] provenance demotion applied to {}/{} candidates (w_trust={:.2f})", demoted,
          list.size(), std::clamp(env_weight("ORV_MEMORY_W_TRUST", 0.15), 0.0, 1.0)));
    }
  }

  // The adjustments changed the scores, and the collapse below keeps the first member it meets in
  // each group, so the best one has to come first.
  sort_candidates(list);

  // Near-duplicate collapse: one survivor per fact group.
  if (!sets.superseded_by.empty()) {
    const std::size_t before = list.size();
    std::unordered_set<std::string> seen;
    std::erase_if(list, [&](const SearchCandidate& c) {
      // A chunk without a group key is left alone. For the others, a failed insert means a
      // better-placed member of the group is already in.
      const auto key = group_key(c.chunk_id, sets.superseded_by, sets.replaced);
      if (!key) return false;
      return !seen.insert(*key).second;
    });
    if (list.size() < before) {
      debug_line(fmt::format(
          "[mem-dedup] collapsed {} duplicate(s) to their group best ({} -> {} candidates)",
          before - list.size(), before, list.size()));
    }
  }

  // Score-gap cut.
  if (p.browse) {
    debug_line(
        fmt::format("[mem-search] gap-filter SKIPPED — browse mode ({} candidates)", list.size()));
  } else if (fired) {
    debug_line(fmt::format("[mem-search] gap-filter SKIPPED — reranker fired ({} candidates)",
                           list.size()));
  } else {
    // The cut cannot exceed this window, so the resize below only ever shrinks the list.
    const std::size_t window = std::min(list.size(), saturating_mul(2, p.top_k));
    std::vector<double> scores;
    scores.reserve(window);
    for (std::size_t i = 0; i < window; ++i) scores.push_back(list[i].score);
    const std::size_t cut = score_gap_cut(scores, p.top_k);
    list.resize(cut);
    debug_line(fmt::format("[mem-search] gap-filter (no rerank) kept {}/{}", cut, window));
  }

  // `vectors` holds embeddings from the vector leg only, so a candidate found by keywords alone
  // has no entry there.
  if (list.size() > p.top_k) list = mmr_select(std::move(list), vectors, p.top_k);
  // Counted from the start of the blend, so this figure includes the reranker's time as well.
  timings.rrf_ms = ms_since(blend_start);

  if (const double min_score = env_weight("ORV_MEMORY_MIN_SCORE", 0); min_score > 0) {
    const std::size_t before = list.size();
    // The negated test also drops a score that is not a number. Dropped results are not replaced,
    // so fewer than `top_k` may remain.
    std::erase_if(list, [&](const SearchCandidate& c) { return !(c.score >= min_score); });
    if (list.size() < before) {
      debug_line(fmt::format("[mem-search] min_score={:.3f} dropped {} of {} results", min_score,
                             before - list.size(), before));
    }
  }

  return finalize_results(std::move(list), stage);
}

std::vector<SearchResult> hybrid_search_locked(db::Database& memory,
                                               const HybridSearchParams& params,
                                               SearchTimings& timings) {
  // Works on a copy because the caller's parameters are const and the path may need filling in; a
  // path the caller supplied is kept.
  HybridSearchParams p = params;
  if (!p.db_path) p.db_path = memory.file_path();
  return memory.with([&](sqlite::Connection& conn) { return hybrid_search(conn, p, timings); });
}

// A plainer search than the hybrid one: no aliases, no supersession or importance lookups and no
// sorting here, so results keep the order fts_leg gave them.
std::vector<SearchResult> keyword_search_locked(db::Database& memory,
                                                const std::optional<std::string>& principal,
                                                std::string_view query, std::size_t limit,
                                                bool include_archived,
                                                const std::optional<std::string>& project) {
  return memory.with([&](sqlite::Connection& conn) {
    std::vector<SearchResult> results;
    // Fails closed like hybrid search: a refused principal sees nothing.
    const PrincipalFilter filter = effective_principal_filter(conn, principal);
    if (filter.refused) return results;
    auto hits = fts_leg(conn, query, limit, include_archived, filter.id);
    // Reported whether or not DEBUG is set, because the empty list returned here looks the same to
    // the caller as a search that matched nothing.
    if (!hits) {
      write_stderr_line("[mem-search] fts_search error: " + hits.error().chain());
      return results;
    }
    relative_keyword_similarity(*hits);
    for (const auto& hit : *hits) {
      if (auto r = keyword_only_result(hit, project)) results.push_back(std::move(*r));
    }
    return results;
  });
}

bool query_model_ready(db::Database& memory) {
  // The guard decides once for the model in force and keeps its verdict;
  // its negative answer is where the operator is told to re-embed.
  return query_model_guard(memory);
}

}  // namespace orv::memory::search
