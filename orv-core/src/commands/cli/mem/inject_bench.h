// `mem inject-bench`: the command front of the inject bench
// (memory_bench/inject_bench.h): seeding the golden file, pinning a frozen
// corpus or a scope for the selection, and the text and JSON reports.
//
// Runs on the caller's thread. Pinning the corpus and the scope changes
// process-wide slots that are set at most once, so a process runs one bench.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::memory_bench {
struct InjectBenchReport;
}

namespace orv::cli::mem {

struct InjectBenchOptions {
  bool init = false;
  std::optional<std::filesystem::path> golden;  // default <root>/.orv/inject-golden.json
  bool json = false;
  std::optional<std::filesystem::path> db;  // a frozen memory.db searched in-process
  std::optional<std::string> scope;         // candidates' scope prefix
};

// What the command prints, and whether the bench passed (`--init` passes).
struct InjectBenchOutput {
  std::string text;
  bool pass = true;
};

// The text report: the verdict line with the live policy's floor and gap,
// the rates line, then the must_inject, must_be_silent and (when there are
// cases) must_not_leak lines; each line ended.
std::string inject_bench_text(const memory_bench::InjectBenchReport& report, double floor, double gap);

// Runs the command in the project at `root` with `memory_db` as the live
// vault. A failure to seed, read the golden file or open `--db` is the error.
Result<InjectBenchOutput> inject_bench(const InjectBenchOptions& options, const std::filesystem::path& root,
                                       const std::filesystem::path& memory_db);

}  // namespace orv::cli::mem
