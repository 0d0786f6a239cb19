// `mem scan` through the built orv-core in a temporary project: a folder
// tree indexed under "scan:" keys, taken out again, and the report and
// pruning of scanned documents whose file, or whole folder, was deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::in_project;
using testing::one;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// Scans a small folder of notes into the index of a separate project, then changes the folder or
// the flags and scans again. scan() runs the command, and indexed() sums up the resulting
// memory.db as one line, so a test can compare the printed report with what was really stored. The
// index outlives each run within a test, so later steps build on earlier ones: a file has to be
// indexed before its deletion can be reported or pruned. notes_ lies outside project_, which keeps
// the scanned files apart from the database.
class MemScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds a single bullet and yields one chunk, so file and chunk counts agree: three
    // markdown files, three chunks. skip.txt is there to be passed over by the default choice of
    // files.
    notes_.write("a.md", "- alpha note about the scanner\n");
    notes_.write("b.md", "- bravo note about the scanner\n");
    notes_.write("sub/c.md", "- charlie note in a sub-folder\n");
    notes_.write("skip.txt", "- not markdown\n");
    // A temporary folder can be reached through a symbolic link. The expected messages and the cut
    // in indexed() both need the resolved path.
    root_ = fs::canonical(notes_.path()).string();
  }
  RunResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "scan"});
    RunOptions o = in_project(project_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);  // chunks without vectors
    return run_orv(args, o);
  }
  // path key → chunks, in key order.
  std::string indexed() {
    // The database is opened for reading only, so looking at it between runs leaves no trace for
    // the next one.
    auto db = db::Database::open_immutable((project_.path() / "memory.db").string());
    if (!db) return "<no memory.db>";
    // substr counts from 1 and "scan:" takes 5 characters, so 6 plus the root's length lands on
    // the slash after the root. With root "/tmp/n" the key "scan:/tmp/n/a.md" is cut at 12 and
    // gives "/a.md=1". group_concat over no rows is NULL, which ifnull turns into an empty text.
    return one(**db, "SELECT ifnull(group_concat(p, ' '), '') FROM (SELECT substr(path, " +
                         std::to_string(6 + root_.size()) + ") || '=' || count(*) AS p FROM memory_chunks "
                         "GROUP BY path ORDER BY path)");
  }
  std::string missing_marker() const {
    return "   (directory also missing — NOT touched, could be an unmounted volume)";
  }

  TempDir project_;
  TempDir notes_;
  std::string root_;
};

TEST_F(MemScan, IndexesTheTreeOnceThenSkipsUnchangedFiles) {
  RunResult first = scan({root_});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "scan " + root_ + ": 3 file(s), 3 chunk(s) indexed, 0 skipped\n");
  EXPECT_EQ(indexed(), "/a.md=1 /b.md=1 /sub/c.md=1");

  RunResult second = scan({root_});
  // Unchanged files count as skipped and not as indexed, so all three move to the last figure.
  EXPECT_EQ(second.out, "scan " + root_ + ": 0 file(s), 0 chunk(s) indexed, 3 skipped\n");

  // Globs and excludes choose the files.
  RunResult text = scan({root_, "--glob", "*.txt", "--exclude", "sub/"});
  // --glob replaces the default pattern: only skip.txt is counted, and the markdown files do not
  // even appear as skipped.
  EXPECT_EQ(text.out, "scan " + root_ + ": 1 file(s), 1 chunk(s) indexed, 0 skipped\n") << text.err;

  // A file given as the root is an error, not a scan of one document.
  RunResult not_dir = scan({(notes_.path() / "a.md").string()});
  EXPECT_EQ(not_dir.code, 1);
  EXPECT_EQ(not_dir.err, "Error: scan root is not a directory: " + root_ + "/a.md\n");
}

TEST_F(MemScan, RemoveUnindexesTheRootOnly) {
  TempDir sibling;
  sibling.write("x.md", "- a note of another root\n");
  ASSERT_EQ(scan({root_}).code, 0);
  // Both roots share one index, so the removal below has something it must leave alone.
  ASSERT_EQ(scan({sibling.path().string()}).code, 0);

  RunResult removed = scan({root_, "--remove"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "scan --remove " + root_ + ": 3 chunk(s) un-indexed\n");
  auto db = db::Database::open_immutable((project_.path() / "memory.db").string());
  ASSERT_TRUE(db);
  // Of four chunks, three belonged to the removed root. The one left is the sibling's.
  EXPECT_EQ(one(**db, "SELECT count(*) FROM memory_chunks"), "1");
  EXPECT_EQ(one(**db, "SELECT command || '|' || rows FROM memory_removal_receipts"), "mem scan --remove|3");

  // A root with nothing indexed reads as an empty scan.
  RunResult again = scan({root_, "--remove"});
  EXPECT_EQ(again.out, "scan " + root_ + ": 0 file(s), 0 chunk(s) indexed, 0 skipped\n");
}

TEST_F(MemScan, MissingFilesAreReportedAndPrunedOnlyWhereTheirFolderRemains) {
  ASSERT_EQ(scan({root_}).code, 0);
  // With --missing the root is not scanned, so a name that is no folder at all is accepted.
  RunResult none = scan({"unused", "--missing"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "Every scanned document is still on disk.\n");

  fs::remove(notes_.path() / "a.md");
  fs::remove_all(notes_.path() / "sub");
  const std::string listing = "2 scanned document(s) are gone from disk, 2 chunk(s) still indexed:\n"
                              "      1 chunks  " + root_ + "/a.md\n"
                              "      1 chunks  " + root_ + "/sub/c.md" + missing_marker() + "\n";
  const std::string unchanged =
      listing +
      "\nNothing was changed. Re-run with --prune-missing to un-index the ones marked deletable.\n"
      "1 were left alone because their directory is gone too. If you KNOW those paths were deleted rather than "
      "unmounted, add --force.\n";
  // The report, with or without --force, changes nothing; it never indexes either.
  for (const char* force : {"", "--force"}) {
    SCOPED_TRACE(force);
    std::vector<std::string> args = {root_, "--missing"};
    // The empty string stands for a run without the flag, so no empty argument is passed on.
    if (*force) args.emplace_back(force);
    RunResult report = scan(args);
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_EQ(report.out, unchanged);
    EXPECT_EQ(indexed(), "/a.md=1 /b.md=1 /sub/c.md=1");
  }

  // Pruning spares the document whose folder is gone...
  RunResult pruned = scan({root_, "--missing", "--prune-missing"});
  EXPECT_EQ(pruned.code, 0) << pruned.err;
  // The listing shows the state before pruning, so it still names two documents although only one
  // is removed.
  EXPECT_EQ(pruned.out, listing + "\nUn-indexed 1 document(s), 1 chunk(s).\n");
  EXPECT_EQ(indexed(), "/b.md=1 /sub/c.md=1");

  // ...until the operator says it was deleted.
  RunResult forced = scan({root_, "--prune-missing", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  // --prune-missing works without --missing. Only sub/c.md is left to report, because a.md went in
  // the run before.
  EXPECT_EQ(forced.out,
            "1 scanned document(s) are gone from disk, 1 chunk(s) still indexed:\n"
            "      1 chunks  " + root_ + "/sub/c.md" + missing_marker() + "\n"
            "\nUn-indexed 1 document(s), 1 chunk(s).\n");
  // b.md is still on disk, so even --force has to keep it.
  EXPECT_EQ(indexed(), "/b.md=1");
  EXPECT_EQ(scan({root_, "--missing"}).out, "Every scanned document is still on disk.\n");
}

}  // namespace
}  // namespace orv
