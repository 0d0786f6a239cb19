// `mem retrieval-bench`: the command front of the retrieval bench
// (retrieval_bench/run.h): seeding the golden file, choosing who answers the
// searches (the daemon, or this process over memory.db or a frozen copy),
// the warnings that say what is being graded, and the text and JSON reports.
//
// Runs on the caller's thread. The in-process mode pins its database for
// every search of the process (daemon_search::pin_search_db, set at most
// once), so a process runs one bench.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

struct RetrievalBenchOptions {
  bool init = false;
  std::optional<std::filesystem::path> golden;  // default <root>/.orv/retrieval-golden.json
  std::size_t top_k = 10;
  bool json = false;
  std::optional<std::filesystem::path> db;  // a frozen memory.db; needs `local`
  std::size_t passes = 1;
  bool local = false;
  std::optional<std::string> scope;  // keep only hits whose scope starts with it
};

// What the command prints on standard output (and, with `--json`, the
// example-facts warning it writes to standard error instead), and whether
// the bench passed (seeding and an empty golden file pass).
struct RetrievalBenchOutput {
  std::string text{};
  std::string err{};
  bool pass = true;
};

// The lines printed for a golden file without entries, `golden` shown on
// its own line; each line ended.
std::string empty_golden_text(const std::filesystem::path& golden);

// Runs the command in the project at `root` whose live vault is
// `memory_db`. `--db` without `--local` fails before anything is read; so
// does a golden file that cannot be read, a database that does not open,
// and a run whose every search failed.
Result<RetrievalBenchOutput> retrieval_bench(const RetrievalBenchOptions& options,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& memory_db);

}  // namespace orv::cli::mem
