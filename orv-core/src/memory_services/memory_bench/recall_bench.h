// The extraction recall bench: the production extraction run over the
// built-in recall fixture, graded on the facts captured, the silence on
// small talk and how self-contained the bullets are.
//
// Blocking and sequential: rows and attempts one after another on the
// calling thread. The provider switch is an in-process scope, so a run
// leaves the provider and the environment as it found them on every exit
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory_bench/bench_case.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory_bench {

// The extraction as the benches call it (memory_extraction's
// extract_from_conversation by default).
using Extractor = std::function<Result<std::vector<std::string>>(
    const config::memory_config::MemoryConfig& config, std::span<const nlohmann::json> messages,
    std::optional<std::string_view> source)>;

struct RecallCaseResult {
  std::string name;
  std::string category;
  std::size_t expected = 0;
  std::size_t captured = 0;
  std::vector<std::string> missed;  // each missed group's fragments joined by " + "
  bool noise_ok = true;
  std::size_t bullet_count = 0;
  std::vector<std::string> bullets;  // every attempt's bullets, in order, repeats kept
  std::optional<std::string> error;  // the last attempt error of a row without bullets
};

struct RecallBenchReport {
  std::string backend;
  std::size_t expected_total = 0;
  std::size_t captured_total = 0;
  double recall = 0.0;
  std::size_t noise_fixtures = 0;
  std::size_t noise_clean = 0;
  bool pass = false;
  std::size_t attempts_per_fixture = 0;
  double atomicity = 0.0;
  std::size_t atomic_bullets = 0;
  std::size_t bullets_total = 0;
  std::vector<RecallCaseResult> rows;
  std::uint64_t total_elapsed_ms = 0;
  // Extraction calls that answered (not in the JSON form): none means the
  // provider never worked during the run.
  std::size_t answered_calls = 0;
};

// Attempts per row from ORV_RECALL_BENCH_ATTEMPTS's value: an optional "+"
// and decimal digits from 1 to 4; anything else (absent included) gives 2.
std::size_t recall_attempts(std::optional<std::string_view> value);

// True when one single bullet contains every fragment of `group` (letter
// case ignored; an empty fragment is always contained).
bool group_captured(std::span<const std::string> bullets, std::span<const std::string> group);

// True when the bullet's first line, without "- " markers and a leading
// "[tag]", has at least 4 words and does not open with a pronoun.
bool is_atomic_bullet(std::string_view bullet);

// The bench over the built-in fixture through the production extraction,
// with the provider switched to `backend` for the run ("default" or empty:
// as configured). Never fails: extraction failures are kept in the rows.
RecallBenchReport run_recall_bench(std::string_view backend);

// The same over `cases` with `extract` (the seam the tests use).
RecallBenchReport run_recall_bench(std::string_view backend, std::span<const BenchCase> cases,
                                   const Extractor& extract);

// The report as a JSON object, keys in the report's order, null for a row
// without error.
nlohmann::ordered_json recall_report_json(const RecallBenchReport& report);

}  // namespace orv::memory_bench
