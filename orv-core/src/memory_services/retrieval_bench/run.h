// The retrieval bench: a golden file's questions run through a search
// function one or more times (passes), graded by the one grading core
// (memory_bench/grade.h), with the spread over passes when there were
// several; and the report's JSON and text forms. The bench does not know
// how a search is carried out (daemon_searcher below, or the caller's own).
//
// Blocking and strictly sequential on the caller's thread: one search at a
// time, passes one after another, and the wait before a retry blocks too.
// Writes nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "memory_bench/grade.h"
#include "util/error.h"

namespace orv::retrieval_bench {

struct GoldenFile;

// Runs max(passes, 1) passes of every question of `golden` (its floor,
// pass bar and lenient switch; k = `top_k` hits per search). One pass gives
// that pass's report. Several give the report of the worst pass (the
// lowest above-floor rate, the earliest of equals) with its `stability`
// set and `pass` judged on the worst rate. A pass whose every question
// failed twice ends the run with the all-failed error of run_entries.
Result<RetrievalReport> run(const GoldenFile& golden, std::size_t top_k, std::size_t passes,
                            const Searcher& search,
                            std::chrono::milliseconds retry_wait = std::chrono::milliseconds(750));

// The report as a generic JSON object (keys in ascending order): counts as
// integers, rates and scores as numbers, an absent rank or score as null,
// "error" only on failed questions, "stability" only when present.
nlohmann::json report_json(const RetrievalReport& report);

// The text form, every line ended: the headline over `entry_count` facts,
// the rates and verdict, the stability lines when present, then one line
// per question with its mark, entry id, rank, score and question.
std::string report_text(const RetrievalReport& report, std::size_t entry_count);

// The search of the command line (daemon_search::search_via_daemon): the
// daemon's warm search, or the in-process search over the pinned database
// when one is pinned, for at most k hits, then only the hits whose scope
// starts with `scope` when it is given (the same top hits, filtered).
// `memory_db` is <project>/memory.db. Each call is bounded by the search's
// read time limit, so a stuck daemon is a failed search, never a hang.
Searcher daemon_searcher(const std::filesystem::path& memory_db, std::optional<std::string> scope);

}  // namespace orv::retrieval_bench
