// The two halves of a vault self-test that the nightly run and `mem health`
// share: one draw (sample facts, have the LLM write natural questions about
// them, drop the circular ones) and the upkeep of the regression set
// (re-grade every tracked question, add this run's misses, save the set).
// Both grade with the one grading core (memory_bench/grade.h), lenient
// match on.
//
// Blocking (database reads, one LLM call per draw, searches, one file
// write), on the caller's thread. No shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mem_health/regression.h"
#include "memory_bench/grade.h"
#include "records/bench_records.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::mem_health {

// The system text that asks the LLM for the questions.
std::string_view question_writer_prompt();

// What one draw produced. `facts` counts the facts put to the LLM; no
// facts means the vault (or what `seen` left of it) is empty and no call
// was made. `generation_error` is the failed call's error; `parsed` tells
// whether its answer held any question list at all; `answer_chars` is the
// answer's length in characters.
struct Draw {
  std::vector<records::GoldenEntry> cases;  // id = chunk id, expect = the fact's headline
  std::size_t facts = 0;
  std::size_t circular = 0;
  std::optional<Error> generation_error;
  bool parsed = false;
  std::size_t answer_chars = 0;
};

// One draw of up to `limit` random facts of `memory_db`, each case keeping
// at most `per_case` questions. With `seen`, facts it holds are left out
// and the facts drawn are added to it. Fails only on a database error.
Result<Draw> draw_cases(const std::filesystem::path& memory_db, const config::memory_config::MemoryConfig& config,
                        std::size_t limit, std::size_t per_case, std::set<std::string>* seen);

// Today's date in UTC, "YYYY-MM-DD": the `added` date of new regressions.
std::string today_utc();

// The regression set after a run. `recovered` and `still_failing` count
// the tracked questions re-graded this run; `newly_tracked` the misses
// added; `tracked` the set's size once saved. `list` is the set as saved
// (or as it would have been); `saved` is the write's outcome.
struct RegressionTally {
  std::size_t tracked = 0;
  std::size_t recovered = 0;
  std::size_t still_failing = 0;
  std::size_t newly_tracked = 0;
  std::vector<Regression> list;
  Status saved;
};

// Reads the set at `file`, re-grades every tracked question through
// `search` (k hits, `floor`, lenient) and marks it recovered or not, adds
// every question of `graded` (the run's report over `asked`) that did not
// come back above the floor, dated `today`, keeps at most `cap` records,
// and writes the set back. Fails when the re-grading does (every tracked
// question failing at the transport).
Result<RegressionTally> track_regressions(const std::filesystem::path& file,
                                          const retrieval_bench::RetrievalReport& graded,
                                          std::span<const records::GoldenEntry> asked, double floor,
                                          std::size_t k, const retrieval_bench::Searcher& search,
                                          std::string_view today, std::size_t cap);

}  // namespace orv::mem_health
