// The cloud notebook's text from snapshots, and the mirror against a real
// memory.db and workspace folder (chunks stored without vectors).
#include "cli/mem/cloud_notebook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/json_record.h"
#include "support/memory_db.h"
#include "support/no_vector_embedder.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using records::CloudFact;

// Spelled out instead of built from kNotebookHeading, so a changed heading fails these tests
// rather than passing unnoticed.
constexpr const char* kHeading = "## From your texts (cloud notebook, import:cloud)\n\n";

CloudSnapshot snapshot_of(std::vector<CloudFact> facts, bool off = false) {
  return CloudSnapshot{.off = off, .facts = std::move(facts)};
}

TEST(NotebookText, WritesEachKeptFactOnceInTimeOrderWithItsCategoryTag) {
  // The braces hold id, text, category and time. Sorted by time, "z" (1) comes first, "w" (2) and
  // "v" (3) are skipped, "a" goes before "b" at time 5 by id, then "x" (7) and "y" (9). "- - x"
  // loses its markers and is left with 1 byte, and the blank text with none, which makes the two
  // skipped.
  const NotebookText text = notebook_text(snapshot_of({
      {"b", "lives in Oslo", "place", 5},
      {"a", "has a sister", "family", 5},
      {"z", "prefers green tea", "prefs", 1},
      {"y", "Ada", "name", 9},
      {"x", "works nights", "work", 7},
      {"w", "- - x", "", 2},
      {"v", "  \t ", "", 3},
  }));
  EXPECT_EQ(text.text, std::string(kHeading) +
                           "- [PREF] prefers green tea\n\n"
                           "- [IDENTITY] has a sister\n\n"
                           "- [IDENTITY] lives in Oslo\n\n"
                           "- works nights\n\n"
                           "- [IDENTITY] Ada\n\n");
  EXPECT_EQ(text.facts, 5u);
  EXPECT_EQ(text.skipped, 2u);
}

TEST(NotebookText, CleansEachFactToOneDefusedLineOfAtMostThreeHundredCharacters) {
  struct Case {
    std::string in;
    std::string line;
  };
  // In the last case 299 letters and two "é" are 301 characters, so one "é" is cut. The kept text
  // is 300 characters but 301 bytes, which shows that the cut counts characters and does not split
  // one. "abc" sits exactly on the 3-byte minimum.
  const std::vector<Case> cases = {
      {"scope:self | x", "- scope:self / x\n\n"},
      {"  many\n\nlines\tand   blanks ", "- many lines and blanks\n\n"},
      {"- - - nested marker", "- nested marker\n\n"},
      {"note <!-- hidden --> kept", "- note kept\n\n"},
      {"abc", "- abc\n\n"},
      {std::string(299, 'a') + "\u00e9\u00e9", "- " + std::string(299, 'a') + "\u00e9\n\n"},
  };
  for (const Case& c : cases) {
    const NotebookText text = notebook_text(snapshot_of({{"i", c.in, "", 1}}));
    EXPECT_EQ(text.text, kHeading + c.line) << c.in;
    EXPECT_EQ(text.facts, 1u) << c.in;
  }
  // Three ways to fall below the minimum: short from the start, short once the marker is gone, and
  // short once the blanks are trimmed.
  for (const std::string too_short : {"ab", "- a", "  x  "}) {
    const NotebookText text = notebook_text(snapshot_of({{"i", too_short, "", 1}}));
    EXPECT_EQ(text.text, kHeading) << too_short;
    EXPECT_EQ(text.skipped, 1u) << too_short;
  }
}

TEST(NotebookText, OffMirrorsNothing) {
  const NotebookText text = notebook_text(snapshot_of({{"a", "prefers tea", "prefs", 1}}, true));
  EXPECT_EQ(text.text, kHeading);
  EXPECT_EQ(text.facts, 0u);
  // Skipped stays 0 because a notebook that is off returns before it looks at its facts; they are
  // not counted as too short.
  EXPECT_EQ(text.skipped, 0u);
}

TEST(NotebookText, TheSnapshotIsReadFromTheGatewaysJson) {
  auto read = config::json_record::read_text<CloudSnapshot>(
      R"({"off": false, "facts": [{"id": "1", "text": "likes tea", "cat": "prefs", "at": 3}]})");
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, snapshot_of({{"1", "likes tea", "prefs", 3}}));
}

// Gives the tests a memory.db and a workspace in a temporary folder. Passing an embedder keeps
// cloud_notebook from asking for the process's own models.
class CloudNotebookMirror : public orv::testing::MemoryDbTest {
 protected:
  Result<CloudNotebookOutcome> mirror(const CloudSnapshot& snapshot) {
    return cloud_notebook(*db_, root(), snapshot, err_, &embedder_);
  }
  fs::path root() const { return dir_.path() / "ws"; }
  fs::path file() const { return root() / "memory/imports/cloud/notebook.md"; }
  // Ordered by start line, so the last element is the chunk furthest down the file.
  std::vector<std::string> chunk_texts() {
    return orv::testing::texts(
        *db_, "SELECT text FROM memory_chunks WHERE path = 'memory/imports/cloud/notebook.md' ORDER BY start_line");
  }

  memory::sync::Embedder embedder_ = orv::testing::no_vector_embedder();
  std::ostringstream err_;
};

TEST_F(CloudNotebookMirror, ARepeatIsUnchangedAndIndexesNothing) {
  const CloudSnapshot snapshot = snapshot_of({{"a", "prefers green tea", "prefs", 1}, {"b", "x", "", 2}});
  auto first = mirror(snapshot);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_FALSE(first->unchanged);
  EXPECT_EQ(first->facts, 1u);
  EXPECT_EQ(first->skipped, 1u);
  EXPECT_GE(first->chunks_indexed, 1u);
  EXPECT_EQ(orv::testing::read_file(file()), std::string(kHeading) + "- [PREF] prefers green tea\n\n");
  // Kept to compare after the second run: equal content alone would not tell a skipped write from
  // a rewrite with the same text.
  const auto written = fs::last_write_time(file());

  auto again = mirror(snapshot);
  ASSERT_TRUE(again) << again.error().chain();
  // The counts of facts and skipped are filled even when unchanged, since the text is built before
  // the comparison; chunks_indexed stays 0 because the run returns before indexing.
  EXPECT_EQ(*again, (CloudNotebookOutcome{.facts = 1, .skipped = 1, .chunks_indexed = 0, .unchanged = true}));
  EXPECT_EQ(fs::last_write_time(file()), written);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CloudNotebookMirror, OffCutsAnExistingFileToItsHeadingAndItsChunksGo) {
  ASSERT_TRUE(mirror(snapshot_of({{"a", "prefers green tea", "prefs", 1}})));
  ASSERT_FALSE(chunk_texts().empty());
  // The same fact is still in the snapshot, so it is the off flag that removes it. The file
  // exists, so the shortcut for "no file and no fact" does not apply and the heading is written
  // and indexed.
  auto off = mirror(snapshot_of({{"a", "prefers green tea", "prefs", 1}}, true));
  ASSERT_TRUE(off) << off.error().chain();
  EXPECT_FALSE(off->unchanged);
  EXPECT_EQ(off->facts, 0u);
  EXPECT_EQ(orv::testing::read_file(file()), kHeading);
  // Looks for the old fact in whatever chunks remain instead of requiring none, as the heading is
  // still there to be indexed.
  for (const std::string& text : chunk_texts()) EXPECT_EQ(text.find("green tea"), std::string::npos) << text;
}

TEST_F(CloudNotebookMirror, OffWithoutAFileCreatesNothing) {
  auto off = mirror(snapshot_of({}, true));
  ASSERT_TRUE(off) << off.error().chain();
  EXPECT_TRUE(off->unchanged);
  // The shortcut has to return before the folders are created, so even the parent folder must be
  // missing.
  EXPECT_FALSE(fs::exists(root() / "memory/imports/cloud"));
}

TEST_F(CloudNotebookMirror, AFileEqualToTheNotebookIsIndexedAgainWhenItsWatermarkDiffers) {
  const CloudSnapshot snapshot = snapshot_of({{"a", "prefers green tea", "prefs", 1}});
  ASSERT_TRUE(mirror(snapshot));
  // As if the indexing after the last write had failed.
  orv::testing::exec(*db_, "DELETE FROM memory_chunks; DELETE FROM memory_files;");
  // The file already equals the text, so this run skips the write and goes straight to indexing; a
  // check on the file alone would have reported it unchanged.
  auto again = mirror(snapshot);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(again->unchanged);
  EXPECT_GE(again->chunks_indexed, 1u);
  EXPECT_FALSE(chunk_texts().empty());
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_files WHERE path = 'memory/imports/cloud/notebook.md'"),
            "1");
}

TEST_F(CloudNotebookMirror, AMetaSeparatorFromThePhoneIsStoredDefused) {
  ASSERT_TRUE(mirror(snapshot_of({{"a", "scope:self | x", "", 1}})));
  const auto texts = chunk_texts();
  ASSERT_FALSE(texts.empty());
  // The fact stands below the heading, so it is looked for in the last chunk. The query after it
  // makes sure that the raw form, with the bar, is in no stored chunk.
  EXPECT_NE(texts.back().find("scope:self / x"), std::string::npos) << texts.back();
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE text LIKE '%scope:self |%'"), "0");
}

TEST_F(CloudNotebookMirror, AFailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(mirror(snapshot_of({{"a", "prefers green tea", "prefs", 1}})));
  const std::string before = orv::testing::read_file(file());
  // Without write permission on the folder no new file can be put in place of the old one, which
  // makes the atomic write fail.
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto failed = mirror(snapshot_of({{"b", "prefers coffee", "prefs", 2}}));
  // Restored before the skip and the assertions, which may leave the test early, so the temporary
  // folder can still be removed.
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  // Root is not held back by the permission bits, so the write would succeed and there would be no
  // failure to check.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  ASSERT_FALSE(failed);
  EXPECT_EQ(orv::testing::read_file(file()), before);
}

}  // namespace
}  // namespace orv::cli::mem
