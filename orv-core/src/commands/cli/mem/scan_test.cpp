// The lines of `mem scan`: the scan and removal line, and the report of
// scanned documents whose files are gone.
#include "cli/mem/scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "memory/scanner.h"

namespace orv::cli::mem {
namespace {

using memory::scanner::MissingDocument;
using memory::scanner::ScanReport;

// Compares the exact text of the scan line, the missing-files report and the note after it, using
// reports filled in by hand, without a database or a disk. Fields left out of a report are zero,
// and the choice between scan and removal wording rests on that.
TEST(ScanLines, ScanOrRemovalLine) {
  EXPECT_EQ(scan_line({.root = "/notes", .files = 2, .chunks = 5, .skipped = 1}),
            "scan /notes: 2 file(s), 5 chunk(s) indexed, 1 skipped\n");
  // A removal that found nothing reads as an empty scan.
  EXPECT_EQ(scan_line({.root = "/never"}), "scan /never: 0 file(s), 0 chunk(s) indexed, 0 skipped\n");
  // A removed count other than zero is all that selects the removal wording.
  EXPECT_EQ(scan_line({.root = "/notes", .removed = 7}), "scan --remove /notes: 7 chunk(s) un-indexed\n");
}

TEST(ScanLines, MissingReportMarksGoneFoldersAndCountsThem) {
  EXPECT_EQ(missing_report({}), "Every scanned document is still on disk.\n");
  // One document still has its folder and one does not, so both forms of the line appear; the
  // total is 3 + 123456 = 123459.
  const std::vector<MissingDocument> missing = {
      {"scan:/n/a.md", "/n/a.md", 3, true},
      {"scan:/n/sub/b.md", "/n/sub/b.md", 123456, false},
  };
  EXPECT_EQ(missing_report(missing),
            "2 scanned document(s) are gone from disk, 123459 chunk(s) still indexed:\n"
            "      3 chunks  /n/a.md\n"
            "  123456 chunks  /n/sub/b.md   (directory also missing — NOT touched, could be an unmounted volume)\n");
  EXPECT_EQ(unpruned_note(missing),
            "\nNothing was changed. Re-run with --prune-missing to un-index the ones marked deletable.\n"
            "1 were left alone because their directory is gone too. If you KNOW those paths were deleted rather "
            "than unmounted, add --force.\n");
  // The first document alone still has its folder, so nothing waits on --force and that sentence
  // is left out.
  EXPECT_EQ(unpruned_note(std::span(missing).first(1)),
            "\nNothing was changed. Re-run with --prune-missing to un-index the ones marked deletable.\n");
}

}  // namespace
}  // namespace orv::cli::mem
