// The self-test's remembered misses, `.orv/health-regressions.json` under
// the project root: read whole, merged with a run's new misses under a cap
// that evicts recovered records first, and written back whole through the
// atomic-write helper (a reader never sees half a file; the later writer
// wins). The records themselves are in mem_health/regression.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "mem_health/regression.h"
#include "util/error.h"

namespace orv::mem_health {

// <root>/.orv/health-regressions.json
std::filesystem::path regressions_path(const std::filesystem::path& project_root);

// The records of the file; a missing or unreadable file, or one that is
// not an array of complete records, gives none. Never fails.
std::vector<Regression> read_regressions(const std::filesystem::path& path);

// Appends each of `added` whose id and lower-cased query no record of
// `list` has (records appended here included), then, while the list is
// longer than `cap`, removes its first recovered record (the first record
// when none is recovered). Returns how many were appended.
std::size_t merge_regressions(std::vector<Regression>& list, const std::vector<Regression>& added,
                              std::size_t cap);

// Writes `list` as a JSON array pretty-printed with two spaces, making the
// parent folder first.
Status write_regressions(const std::filesystem::path& path, const std::vector<Regression>& list);

}  // namespace orv::mem_health
