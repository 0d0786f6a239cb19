// The prompt hook's memory search within its budget: the main search on the
// host's blocking pool, a first short wait, a keyword-verified fallback started
// when that wait ends, and a wait on the main search, the fallback and the
// deadline, checked in that order. Then the confidence gate over the hits,
// the recent-recall ring and the choice between the memory section, the
// recency fallback and the low-confidence notice.
//
// Work whose wait ended is never cancelled: it finishes on the pool and its
// result is dropped. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_result.h"
#include "prompt_hook/hook_host.h"
#include "prompt_hook/prompt_search.h"
#include "util/error.h"

namespace orv::prompt_hook {

using SearchHits = std::vector<memory::SearchResult>;

// The blocking body of the main search (prompt_search over `input`): the
// prompt's clauses through the prompt cache, merged and capped
// (ORV_MEMORY_TOP_K); an error without a reader connection.
Result<SearchHits> prompt_search_task(const PromptSearchInput& input);

// What the wait ended with.
struct SearchWaitOutcome {
  // The hits to gate; nothing when the main search failed or crashed.
  std::optional<SearchHits> hits;
  // "search-budget" when the deadline came first; "interrupted" when the
  // main search failed with SQLITE_INTERRUPT's code (no hits then).
  std::optional<std::string> partial_reason;
};

// The two searches as the wait runs them, each called once on the pool.
struct SearchWaitJobs {
  std::function<Result<SearchHits>()> main;
  std::function<SearchHits()> fallback;  // started only when the first wait ends
};

// Runs `jobs` under `budget_ms`: the first wait is min(budget_ms, 500) ms,
// the deadline budget_ms after the main search's spawn. At the deadline the
// "[hook-prompt] search exceeded …" line is written (with the fallback's
// count, or the "did not finish" form).
// Both searches go to `post`; a main search it refuses ends the wait at
// once with no hits.
SearchWaitOutcome wait_for_search(const SearchWaitJobs& jobs, std::uint64_t budget_ms,
                                  const PostBlocking& post);

// Test seam: while set (ORV_TEST_PROMPT_SEARCH_DELAY_MS in the daemon), the
// main search sleeps this long before it starts.
std::chrono::milliseconds prompt_search_test_delay();

// The confidence gate.
struct GateResult {
  SearchHits kept;  // before the near-duplicate pass
  bool low_confidence = false;
  double threshold = 0;
  double floor = 0;
  double top_score = 0;
  double top_cosine = 0;
};

// 0.15 for fewer than 3 words, else 0.08.
double gate_threshold(std::size_t word_count);
// ORV_MEMORY_COSINE_FLOOR's value when it reads as a finite number in
// 0..1, else 0.3 for the model "all-MiniLM-L6-v2" and 0.4 for any other.
double cosine_floor(std::optional<std::string_view> setting, std::string_view model_id);
GateResult confidence_gate(const SearchHits& hits, std::size_t word_count, double floor);

// Appends `ids` as the newest ring entry (keeping the last 3) unless the
// ring is busy; true when recorded.
bool try_record_recall(RecentRecallRing& ring, std::vector<std::string> ids);
// The distinct ids of all entries; nothing when the ring is busy.
std::optional<std::vector<std::string>> try_recent_recall_ids(RecentRecallRing& ring);

}  // namespace orv::prompt_hook
