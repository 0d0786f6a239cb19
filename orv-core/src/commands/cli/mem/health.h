// `mem health`: the vault's own self-test on demand. Draws random facts,
// has the LLM write fresh natural questions about them (circular ones
// dropped), grades them over the daemon's search with the one grading core,
// keeps the regression set of `.orv/health-regressions.json` up to date,
// and reports the health score and the regressions in text or JSON.
//
// Blocking on the caller's thread: one LLM call per draw, one daemon search
// per question. Writes only the regression set.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

struct HealthOptions {
  std::size_t facts = 20;  // per draw, kept within 1..100
  std::size_t runs = 2;    // draws, kept within 1..5
  std::size_t top_k = 10;
  bool json = false;
};

// The report for standard output; problems that do not end the run (a
// later draw that failed, a regression set that could not be saved) are
// written to standard error as "[mem health] " lines.
Result<std::string> health(const HealthOptions& options, const std::filesystem::path& root,
                           const std::filesystem::path& memory_db);

}  // namespace orv::cli::mem
