// `mem janitor`: one janitor run over the project that holds memory.db, and
// with --force-live the bump of its dry-run count that makes the run live.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

// The janitor starts live once it has done this many dry runs.
inline constexpr unsigned kJanitorDryRuns = 3;

// The folder holding `memory_db`: its parent, else the working folder, else
// the empty path.
std::filesystem::path janitor_project(const std::filesystem::path& memory_db);

// With a stored dry-run count below kJanitorDryRuns: says "[mem janitor]
// --force-live: bumping dry_run_count from {old} to 3" on standard error,
// makes `.orv/` (owner-only; a failure is left to the write) and writes the
// state back with the count raised. A count already there is left alone
// and nothing is said. A failed write is the error.
Status force_live(const std::filesystem::path& project);

// The optional bump, the run, and its summary line on standard error
// ("[mem janitor] " in front) and on standard output.
Status janitor(const std::filesystem::path& memory_db, bool force_live_flag);

}  // namespace orv::cli::mem
