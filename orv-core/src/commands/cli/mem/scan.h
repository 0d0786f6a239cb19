// `mem scan`: indexes a folder tree outside the workspace into memory.db
// under "scan:" keys, takes such a tree out again, and reports (and on
// request un-indexes) the scanned documents whose files are gone.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::memory::scanner {
struct ScanReport;
struct MissingDocument;
}  // namespace orv::memory::scanner

namespace orv::cli::mem {

// The one line of a scan or a removal: "scan --remove {root}: {n} chunk(s)
// un-indexed" when the report un-indexed anything, else "scan {root}: {files}
// file(s), {chunks} chunk(s) indexed, {skipped} skipped"; with a line end.
std::string scan_line(const memory::scanner::ScanReport& report);

// The missing-files report before any pruning: "Every scanned document is
// still on disk." alone when there are none, else the count line and one
// line a document (folders that are gone marked as never touched).
std::string missing_report(std::span<const memory::scanner::MissingDocument> missing);

// What follows the report when nothing is pruned: how to prune, and how
// many documents wait on --force because their folder is gone.
std::string unpruned_note(std::span<const memory::scanner::MissingDocument> missing);

// Opens memory.db at `memory_db`, takes the workspace folder from
// memory.toml (defaults when it does not load) and scans `dir`, or with
// `remove` un-indexes it; prints the scan line.
Status scan(const std::filesystem::path& memory_db, const std::filesystem::path& dir,
            const std::vector<std::string>& globs, const std::vector<std::string>& excludes, bool remove,
            std::ostream& out);

// Opens memory.db, lists the scanned documents whose files are gone and
// prints them; with `prune` un-indexes those whose folder is still there
// (all of them with `force`) and says how many went.
Status scan_prune_missing(const std::filesystem::path& memory_db, bool prune, bool force, std::ostream& out);

}  // namespace orv::cli::mem
