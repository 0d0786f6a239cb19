// `mem scan`; see scan.h.
#include "cli/mem/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "cli/mem/memory_files.h"
#include "db/database.h"
#include "memory/scanner.h"
#include "memory/sync.h"
#include "util/text.h"

namespace orv::cli::mem {

using memory::scanner::MissingDocument;
using memory::scanner::ScanReport;

// Runs the scan commands over memory.db and words their results. `scan` opens the database, hands
// the work to the scanner and prints one line; `scan_prune_missing` lists the documents whose
// files are gone and goes on to un-index only when asked. The functions that build text take plain
// reports and touch neither disk nor database, so their wording can be tested alone. Results go to
// the caller's stream, while errors are returned and not printed.
std::string scan_line(const ScanReport& r) {
  if (r.removed != 0) return fmt::format("scan --remove {}: {} chunk(s) un-indexed\n", r.root, r.removed);
  return fmt::format("scan {}: {} file(s), {} chunk(s) indexed, {} skipped\n", r.root, r.files, r.chunks,
                     r.skipped);
}

std::string missing_report(std::span<const MissingDocument> missing) {
  if (missing.empty()) return "Every scanned document is still on disk.\n";
  std::uint64_t chunks = 0;
  for (const MissingDocument& d : missing) chunks += d.chunks;
  // The count width is a minimum of five: 3 is padded to line up, and 123456 simply takes six
  // places.
  std::string out =
      fmt::format("{} scanned document(s) are gone from disk, {} chunk(s) still indexed:\n", missing.size(), chunks);
  for (const MissingDocument& d : missing)
    out += fmt::format("  {:>5} chunks  {}{}\n", d.chunks, d.file_path,
                       d.dir_exists ? "" : "   (directory also missing — NOT touched, could be an unmounted volume)");
  return out;
}

std::string unpruned_note(std::span<const MissingDocument> missing) {
  std::string out = "\nNothing was changed. Re-run with --prune-missing to un-index the ones marked deletable.\n";
  // Counts the documents without a folder, the same ones the report marks; the --force hint
  // appears only when there is at least one.
  const auto gone_dirs = std::ranges::count_if(missing, [](const MissingDocument& d) { return !d.dir_exists; });
  if (gone_dirs > 0)
    out += fmt::format(
        "{} were left alone because their directory is gone too. If you KNOW those paths were deleted rather "
        "than unmounted, add --force.\n",
        gone_dirs);
  return out;
}

Status scan(const std::filesystem::path& memory_db, const std::filesystem::path& dir,
            const std::vector<std::string>& globs, const std::vector<std::string>& excludes, bool remove,
            std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // Both roads give the same kind of report, so one printing step serves them. The globs, the
  // excludes and the workspace folder matter only to a scan; a removal needs just `dir`.
  auto report = remove ? memory::scanner::remove_scan_root(**db, dir)
                       : memory::scanner::scan_tree(**db, workspace_root_from_config(), dir, globs, excludes,
                                                    memory::sync::index_file_written);
  if (!report) return fail(report.error());
  out << scan_line(*report);
  return {};
}

Status scan_prune_missing(const std::filesystem::path& memory_db, bool prune, bool force, std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto missing = memory::scanner::list_missing_documents(**db);
  if (!missing) return fail(missing.error());
  // Printed before any pruning, so the list is already out if the pruning then fails.
  out << missing_report(*missing);
  // With nothing missing the report says it all; neither the note nor a pruning follows, even with
  // `prune`.
  if (missing->empty()) return {};
  if (!prune) {
    out << unpruned_note(*missing);
    return {};
  }
  // The pruning gets the database and `force`, not the list printed above, so the closing line
  // takes its numbers from what the pruning returns.
  auto pruned = memory::scanner::prune_missing_documents(**db, force);
  if (!pruned) return fail(pruned.error());
  out << fmt::format("\nUn-indexed {} document(s), {} chunk(s).\n", pruned->first, pruned->second);
  return {};
}

}  // namespace orv::cli::mem
