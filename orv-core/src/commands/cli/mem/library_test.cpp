// The state marks of a `mem library list` line, and the files a folder
// stands for.
#include "cli/mem/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "memory/library_sources.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using memory::library::SourceRow;

// Pins the exact text that source_lines builds for a source and the exact file list that
// library_files returns for a path. The first test fills rows by hand and needs no database; the
// second builds a small real folder tree, including a link that forms a loop.
TEST(LibraryListLine, StateMarksInTheirOrder) {
  struct Case {
    std::optional<std::string> broken;
    std::optional<std::int64_t> truncated_at;
    std::optional<std::string> card_state;
    std::optional<std::string> card_reason;
    std::string tail;
  };
  // The rows go from no marks to all three at once. The last one fixes their order, broken then
  // truncated then card, and the separator between them.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "carded", std::nullopt, ""},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "  \u27e8no card yet\u27e9"},
      {std::nullopt, std::nullopt, "insufficient", std::nullopt, "  \u27e8NO CARD\u27e9"},
      {"missing", 400, "insufficient", "too thin",
       "  \u27e8BROKEN: missing \u00b7 TRUNCATED \u00b7 NO CARD (too thin)\u27e9"},
  };
  for (const Case& c : cases) {
    SourceRow row;
    row.id = 7;
    row.display_name = "lease.pdf";
    row.kind = "pdf";
    row.chunk_count = 12;
    row.broken_reason = c.broken;
    row.truncated_at_chunk = c.truncated_at;
    row.card_state = c.card_state;
    row.card_skipped_reason = c.card_reason;
    EXPECT_EQ(source_lines(row), "  [7] lease.pdf (pdf) \u2014 12 chunks" + c.tail + "\n");
  }
  // The id and chunk count are left unset, so the expected "[0]" and "0 chunks" also depend on the
  // defaults of SourceRow.
  SourceRow with_path;
  with_path.display_name = "a.md";
  with_path.kind = "md";
  with_path.card_state = "carded";
  with_path.abs_path = "/docs/a.md";
  EXPECT_EQ(source_lines(with_path), "  [0] a.md (md) \u2014 0 chunks\n       /docs/a.md\n");
}

TEST(LibraryFiles, KnownKindsByNameAndSubFoldersOnlyWhenRecursive) {
  testing::TempDir dir;
  dir.write("b.md", "b");
  dir.write("a.txt", "a");
  dir.write("x.bin", "x");
  dir.write("sub/c.csv", "c");
  // The link leads from the sub-folder back to the root. If the root were entered again through
  // it, the recursive list would hold repeated files and the comparison would fail.
  fs::create_directory_symlink(dir.path(), dir.path() / "sub/up");
  const auto names = [&](const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& f : files) out.push_back(fs::relative(f, dir.path()).string());
    return out;
  };
  EXPECT_EQ(names(library_files(dir.path(), false)), (std::vector<std::string>{"a.txt", "b.md"}));
  EXPECT_EQ(names(library_files(dir.path(), true)),
            (std::vector<std::string>{"a.txt", "b.md", "sub/c.csv"}));
  // A file named directly still has to be of a known kind, and the recursive flag makes no
  // difference to a single file.
  EXPECT_EQ(names(library_files(dir.path() / "x.bin", false)), std::vector<std::string>{});
  EXPECT_EQ(names(library_files(dir.path() / "b.md", true)), std::vector<std::string>{"b.md"});
}

}  // namespace
}  // namespace orv::cli::mem
