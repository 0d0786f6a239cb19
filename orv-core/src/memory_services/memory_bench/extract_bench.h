// The extraction structure bench: the fixed extraction prompt for each of
// the fifty structure-fixture transcripts sent to the provider under test,
// each answer checked for the shape of a memory-bullet list; with a
// reference provider, also the cosine of the two answers' embeddings.
//
// Blocking and sequential on the calling thread. The provider switches are
// in-process scopes around the calls, so a run leaves the provider and the
// environment as it found them on every exit path.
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

struct ExtractCaseResult {
  std::string name;
  std::string category;
  bool ok = false;
  std::size_t bullet_count = 0;
  bool has_why = false;
  bool has_how = false;
  std::size_t avg_len = 0;  // mean byte length of the bullet lines, rounded down
  std::uint64_t elapsed_ms = 0;
  std::string preview;                // the whole answer; empty when the call failed
  std::optional<std::string> error;   // the call's top-level message
  std::optional<double> cosine;       // compare mode only
  std::optional<std::string> reference_preview;
};

struct BenchExtractReport {
  std::string backend;
  std::optional<std::string> reference;
  std::size_t passed = 0;
  std::size_t total = 0;
  double pass_rate = 0.0;
  double threshold = 0.0;
  bool pass = false;
  std::optional<double> avg_cosine;
  std::vector<ExtractCaseResult> rows;
  std::uint64_t total_elapsed_ms = 0;
};

// One completion of `prompt` with the configuration (no system text).
using Completer = std::function<Result<std::string>(const config::memory_config::MemoryConfig& config,
                                                    std::string_view prompt)>;
// One text's embedding.
using Embedder = std::function<Result<std::vector<float>>(std::string_view text)>;

// The prompt sent for a transcript, to the backend and the reference alike.
std::string extraction_prompt(std::string_view transcript);

// dot(a, b) / (|a| |b|) in double precision; 0 unless both have the same
// non-zero length and non-zero norms.
double cosine(std::span<const float> a, std::span<const float> b);

// The first three lines of `answer` joined by " | ", cut to 200 characters.
std::string reference_preview(std::string_view answer);

// One backend call and its structure checks (cosine fields left empty).
ExtractCaseResult run_extract_case(const config::memory_config::MemoryConfig& config,
                                   const ExtractFixtureCase& c, const Completer& complete);
ExtractCaseResult run_extract_case(const config::memory_config::MemoryConfig& config,
                                   const ExtractFixtureCase& c);

// Structure mode: every case must have bullet structure. Never fails.
BenchExtractReport run_bench_extract(std::string_view backend);
BenchExtractReport run_bench_extract(std::string_view backend, std::span<const ExtractFixtureCase> cases,
                                     const Completer& complete);

// Compare mode: 80% of the cases must have structure and, where measured,
// a cosine of at least 0.85 against the reference answer. Never fails.
BenchExtractReport run_bench_extract_reference(std::string_view backend, std::string_view reference);
BenchExtractReport run_bench_extract_reference(std::string_view backend, std::string_view reference,
                                               std::span<const ExtractFixtureCase> cases,
                                               const Completer& complete, const Embedder& embed);

// The report as a JSON object, keys in the report's order.
nlohmann::ordered_json bench_extract_json(const BenchExtractReport& report);

}  // namespace orv::memory_bench
