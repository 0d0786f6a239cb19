// The grading core of the retrieval bench, `mem health` and the memory
// self-test: golden entries (a fact's expected texts and the questions that
// should find it) run through a search, each answer graded by where the fact
// shows up and with what score, one pass summed up as recall, MRR and the
// share found above the cosine floor. The two answer-matching rules live
// here too, so every grader decides "is this hit the fact" the same way.
//
// Blocking and sequential: one search at a time, and a failed search waits
// on the calling thread before its one retry. The matching rules are pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/bench_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::retrieval_bench {

// How a run is graded: the score a found hit must reach, the above-floor
// share the run must reach to pass, and whether a hit that shares enough
// words with the expected text counts as found.
struct GradeSettings {
  double floor = 0.0;
  double pass_bar = 0.0;
  bool lenient = false;
};

// The graded answer to one query. `rank` (from 1) and `score` are those of
// the first matching hit; both absent when none matched or the search
// failed. `error` holds both failures' texts of a query whose search failed
// twice.
struct RetrievalResult {
  std::string entry_id;
  std::string query;
  std::optional<std::size_t> rank;
  std::optional<double> score;
  bool above_floor = false;
  std::optional<std::string> error;
  friend bool operator==(const RetrievalResult&, const RetrievalResult&) = default;
};

// The spread of a run of several passes: each pass's above-floor rate in
// pass order, their extremes, and the "entry id | question" labels whose
// above-floor verdict was not the same in every pass (sorted, each once).
struct RetrievalStability {
  std::size_t passes = 0;
  std::vector<double> rates;
  double worst_rate = 0.0;
  double best_rate = 0.0;
  std::vector<std::string> unstable;
  bool reproducible = true;
  friend bool operator==(const RetrievalStability&, const RetrievalStability&) = default;
};

// A graded pass. The rates divide by the number of queries (1 when there
// were none); `errors` counts queries whose search failed twice; `pass` is
// above_floor_rate >= pass_bar. `stability` is set only by a run of more
// than one pass (retrieval_bench/run.h).
struct RetrievalReport {
  std::vector<RetrievalResult> results;  // entry order, then query order
  std::size_t total_queries = 0;
  double recall_at_1 = 0.0;
  double recall_at_5 = 0.0;
  double mrr = 0.0;
  double above_floor_rate = 0.0;
  double floor = 0.0;
  double pass_bar = 0.0;
  std::size_t errors = 0;
  bool pass = false;
  std::optional<RetrievalStability> stability;
};

// One hit as the grading reads it.
struct GradedHit {
  std::string text;
  double score = 0.0;
};

// A search of `query` for at most `k` hits, best first, or why it failed.
using Searcher = std::function<Result<std::vector<GradedHit>>(std::string_view query, std::size_t k)>;

// True when every item of `expect` has a "|"-separated alternative that is
// not empty once trimmed and is contained in `text`, letter case ignored.
bool contains_expected(std::string_view text, std::span<const std::string> expect);

// The distinctive words of `text`: the Unicode lower-cased text cut into
// maximal runs of letters, digits, "-", "." and "_", keeping the runs longer
// than two bytes that are not one of the common stop words.
std::set<std::string> word_set(std::string_view text);

// True when the expected items, joined by blanks ("|" only separates
// words), have at least 4 distinctive words, `text` shares at least 3 of
// them, and twice the shared count reaches the smaller of the two sets.
bool lenient_match(std::string_view text, std::span<const std::string> expect);

// One pass: runs every query of every entry through `search` (k hits
// each; a failure is retried once after `retry_wait`) and grades the
// answers, a hit matching by contains_expected or, when `lenient`, by
// lenient_match. Fails with
// "retrieval-bench: all {n} queries failed at the transport — {first error}"
// when there was a query and every search failed twice.
Result<RetrievalReport> run_entries(std::span<const records::GoldenEntry> entries,
                                    const GradeSettings& settings, std::size_t k,
                                    const Searcher& search,
                                    std::chrono::milliseconds retry_wait = std::chrono::milliseconds(750));

// The memory search entry over `memory` (no scope, project or principal)
// as a search; it degrades instead of failing, so every answer counts as a
// search that ran. `memory` must outlive the search.
Searcher memory_searcher(db::Database& memory);

// run_entries through memory_searcher(memory).
Result<RetrievalReport> run_entries(std::span<const records::GoldenEntry> entries,
                                    const GradeSettings& settings, std::size_t k,
                                    db::Database& memory);

}  // namespace orv::retrieval_bench
