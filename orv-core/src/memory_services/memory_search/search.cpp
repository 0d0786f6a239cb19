/*
 * Runs one memory search and reports where its time went. The search first applies the brand
 * check, then tries to turn the query into a vector. With a vector it fills a parameter block for
 * the hybrid search, which writes its stage times into a timings record that the log lines read
 * afterwards. Without one, a lambda inside the search answers from keywords and logs the same
 * debug line, with zeros for stages it does not measure. Both paths share one start time and one
 * result count. The slow line belongs to the hybrid path alone.
 */
#include "memory_search/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "brand/brand_stack.h"
#include "db/database.h"
#include "inject_select/prompt_terms.h"
#include "memory/embeddings.h"
#include "memory/hybrid_search.h"
#include "memory/reranker.h"
#include "memory/stderr_line.h"
#include "memory/top_k.h"
#include "principal/principal.h"
#include "util/elapsed.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_search {
namespace {

using Clock = std::chrono::steady_clock;
using orv::memory::SearchResult;
using orv::memory::search::SearchTimings;

using util::ms_since;

std::string u128_text(unsigned __int128 v) {
  // Zero needs its own case: the loop below would not run for it and would leave the text empty.
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    // Digits come out lowest first, so each goes in at the front: 120 builds "0", then "20", then
    // "120".
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// An unset variable and text that does not parse both give 1000. A plain "0" does parse, and then
// no hybrid search is too quick for the slow line.
std::uint64_t slow_threshold_ms() {
  const auto text = env::get("ORV_MEMORY_DIAG_THRESHOLD_MS");
  if (!text) return 1000;
  return util::parse_u64(std::string_view(*text)).value_or(1000);
}

}  // namespace

void log_search_debug(std::size_t query_words, unsigned __int128 total_ms,
                      unsigned __int128 lock_db_ms, unsigned __int128 embed_ms,
                      unsigned __int128 key_pool_ms, unsigned __int128 vec_ms,
                      unsigned __int128 fts_ms, unsigned __int128 rrf_ms, std::size_t candidates,
                      std::span<const SearchResult> results, bool used_fts_only) {
  if (!env::get("DEBUG")) return;
  double lo = 0;
  double hi = 0;
  if (!results.empty()) {
    // Both bounds start from a real score. Starting from 0 would report a minimum of 0 even when
    // each result scores above it.
    lo = results[0].score;
    hi = results[0].score;
    for (const auto& r : results) {
      lo = std::min(lo, r.score);
      hi = std::max(hi, r.score);
    }
  }
  orv::memory::write_stderr_line(fmt::format(
      "[mem-search] query_words={} total_ms={} lock_db_ms={} embed_ms={} key_pool_ms={} vec_ms={} "
      "fts_ms={} rrf_ms={} candidates={} returned={} min_score={:.4f} max_score={:.4f} "
      "used_fts_only={}",
      query_words, u128_text(total_ms), u128_text(lock_db_ms), u128_text(embed_ms),
      u128_text(key_pool_ms), u128_text(vec_ms), u128_text(fts_ms), u128_text(rrf_ms), candidates,
      results.size(), lo, hi, bool_text(used_fts_only)));
}

std::uint64_t unaccounted_ms(std::uint64_t total_ms, std::uint64_t embed_ms,
                             const SearchTimings& t) {
  // rerank_ms is left out of the sum, so reranking is not counted here as a stage of its own. With
  // embed 20, vec 50, fts 40 and overlap 40, stages is 110 and accounted 70, so a total of 100
  // leaves 30.
  const std::uint64_t stages =
      embed_ms + t.lock_db_ms + t.key_pool_ms + t.vec_ms + t.fts_ms + t.setup_ms + t.rrf_ms;
  // The values are unsigned, so each subtraction is guarded; a bare one would wrap to a huge
  // number.
  const std::uint64_t accounted = stages > t.overlap_ms ? stages - t.overlap_ms : 0;
  return total_ms > accounted ? total_ms - accounted : 0;
}

std::vector<SearchResult> search(db::Database& conn, std::string_view query, std::size_t top_k,
                                 const std::optional<std::string>& scope,
                                 const std::optional<std::string>& project, bool explain,
                                 bool fast, bool browse, bool include_archived,
                                 const std::optional<std::string>& principal) {
  // This comes before any embedding or database work. A principal that is present but fails the id
  // check is refused just like a missing one.
  if (brand::is_brand_stack() &&
      (!principal || !principal::is_valid_member_or_hub_id(*principal))) {
    orv::memory::write_stderr_line("[mem-search] refused: brand_mode_requires_member_principal");
    return {};
  }

  const auto start = Clock::now();
  const std::size_t query_words = inject_select::word_count(query);
  std::size_t k = browse ? top_k : orv::memory::memory_top_k(top_k);

  // Stays empty until embedding is tried, so the keyword path can tell "never tried" (logged as 0)
  // from "tried and failed" (logged with the time spent).
  std::optional<Clock::time_point> embed_start;
  auto keyword_only = [&] {
    // A browsing search kept the caller's count in k, so the setting is applied here for the
    // keyword path.
    k = orv::memory::memory_top_k(k);
    auto results = orv::memory::search::keyword_search_locked(conn, principal, query, k,
                                                              include_archived, project);
    const std::uint64_t total = ms_since(start);
    const std::uint64_t embed = embed_start ? ms_since(*embed_start) : 0;
    log_search_debug(query_words, total, 0, embed, 0, 0, 0, 0, 0, results, true);
    return results;
  };

  // Without the runtime no model can be loaded, so nothing tries to.
  if (!orv::memory::embeddings::ort_dylib_usable()) return keyword_only();

  embed_start = Clock::now();
  // This one flag picks both the embedding call and the model id given to the hybrid search below.
  // Keep the two choices in step, or the vector would be passed with the wrong model id.
  const bool model_ready = orv::memory::search::query_model_ready(conn);
  auto vector = model_ready ? orv::memory::embeddings::embed_query(query)
                            : orv::memory::embeddings::embed_single(query);
  // A failed embedding and an empty vector end the same way. The error itself is neither returned
  // nor logged.
  if (!vector || vector->empty()) return keyword_only();
  const std::uint64_t embed_ms = ms_since(*embed_start);

  SearchTimings timings{};
  orv::memory::search::HybridSearchParams params;
  params.query = query;
  params.top_k = k;
  params.scope = scope;
  params.project = project;
  params.with_breakdown = explain;
  params.fast = fast;
  params.browse = browse;
  params.include_archived = include_archived;
  params.principal = principal;
  params.query_embedding = *vector;
  params.reranker_enabled = orv::memory::search::reranker_enabled();
  params.query_words = query_words;
  params.query_model =
      model_ready
          ? orv::memory::embeddings::active_embed_model().model_id
          : orv::memory::embeddings::spec_of(orv::memory::embeddings::MemoryModel::None).model_id;
  params.started_at = Clock::now();
  auto results = orv::memory::search::hybrid_search_locked(conn, params, timings);

  const std::uint64_t total_ms = ms_since(start);
  log_search_debug(query_words, total_ms, timings.lock_db_ms, embed_ms, timings.key_pool_ms,
                   timings.vec_ms, timings.fts_ms, timings.rrf_ms, timings.candidates, results,
                   false);

  // An unset variable differs from "0", so the slow line is on by default. The comparison includes
  // equality, which lets a threshold of 0 match a search that took 0 ms.
  if (env::get("ORV_MEMORY_DIAG") != "0" && total_ms >= slow_threshold_ms()) {
    orv::memory::write_stderr_line(fmt::format(
        "[mem-search SLOW] total_ms={} unaccounted_ms={} lock_db_ms={} embed_ms={} key_pool_ms={} "
        "vec_ms={} fts_ms={} rrf_ms={} rerank_ms={} rerank_fired={} rerank_pairs={} docs_chars={} "
        "candidates={} returned={} query_words={} setup_ms={} fts_parallel={} fts_deadline_hit={}",
        total_ms, unaccounted_ms(total_ms, embed_ms, timings), timings.lock_db_ms, embed_ms,
        timings.key_pool_ms, timings.vec_ms, timings.fts_ms, timings.rrf_ms, timings.rerank_ms,
        bool_text(timings.rerank_fired), timings.rerank_pairs, timings.docs_chars,
        timings.candidates, results.size(), query_words, timings.setup_ms,
        bool_text(timings.fts_parallel), bool_text(timings.fts_deadline_hit)));
  }
  return results;
}

}  // namespace orv::memory_search
