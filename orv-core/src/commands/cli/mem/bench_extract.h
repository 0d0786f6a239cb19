// The reports of `mem bench-extract` in its four modes (profile A/B, recall
// parity, single recall, structure or compare), as text or JSON, with the
// exit code each report asks for. The runs themselves are memory_bench's;
// the parity run takes its recall runner as a parameter so the tests can
// hand in reports.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_bench/profile_bench.h"
#include "util/error.h"

namespace orv::memory_bench {
struct BenchExtractReport;
struct RecallBenchReport;
}  // namespace orv::memory_bench

namespace orv::cli::mem {

// What a mode printed, and the exit code the process must end with once it
// is flushed.
struct BenchOutput {
  std::string text;
  int exit_code = 0;
};

// The --profiles list: pieces at ",", trimmed; "standard" and "" are
// standard, "facts-plus" facts-plus. Anything else: "--profiles: unknown
// profile \"X\" (standard, facts-plus)".
Result<std::vector<memory_bench::ExtractionProfile>> parse_profiles(std::string_view value);

// The --backends list: pieces at ",", trimmed, empty ones dropped. None left:
// "--backends needs a comma-separated provider list".
Result<std::vector<std::string>> parse_backends(std::string_view value);

// True when `recall` is at most 0.2 below `best`.
bool inside_band(double best, double recall);

std::string recall_text(const memory_bench::RecallBenchReport& report);
std::string parity_text(const std::vector<memory_bench::RecallBenchReport>& reports, std::size_t fixtures);
std::string structure_text(const memory_bench::BenchExtractReport& report);
std::string profile_text(const memory_bench::ProfileBenchReport& report);

// Each mode's whole output and exit code.
BenchOutput recall_output(const memory_bench::RecallBenchReport& report, bool json);
BenchOutput structure_output(const memory_bench::BenchExtractReport& report, bool json);
BenchOutput profile_output(const memory_bench::ProfileBenchReport& report, bool json);

// The parity run: each provider's recall run through `run` in order, with
// "[parity] running golden set on '{}'…" written to standard output before
// each and "[parity] '{}' failed: {chain} (excluded from table)" to
// standard error for each that fails. A run whose extraction never
// answered counts as failed. Fails on an empty list and when no provider
// produced a report.
using RecallRunner = std::function<memory_bench::RecallBenchReport(std::string_view provider)>;
Result<BenchOutput> parity_output(std::string_view backends, bool json, const RecallRunner& run);

// The structure or compare bench for `backend` (with `reference`: compare).
BenchOutput mem_bench_extract(std::string_view backend, const std::optional<std::string>& reference, bool json);

}  // namespace orv::cli::mem
