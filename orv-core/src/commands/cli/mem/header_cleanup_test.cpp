// The header clean-up preview over a real memory.db: what it counts, which
// rows it reads at all, and how many samples it keeps.
#include "cli/mem/header_cleanup.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "support/memory_db.h"

namespace orv::cli::mem {
namespace {

// Checks the header clean-up preview against rows inserted straight into the fixture's memory.db.
// The first two tests seed chunks, ask for a preview with a sample cap of 10 and compare the
// counts and the samples; the second also looks at the table afterwards. The last one takes the
// table away and expects the failure to come back as a result.
class HeaderCleanup : public orv::testing::MemoryDbTest {
 protected:
  // Values are pasted between single quotes in the SQL, so seed text must not contain one. A null
  // legacy becomes an SQL NULL, which marks the row as not yet stripped.
  void chunk(const std::string& id, const std::string& text, const char* legacy = nullptr) {
    orv::testing::exec(*db_, fmt::format("INSERT INTO memory_chunks (id, path, text, hash, model, legacy_text) "
                                         "VALUES ('{}', 'm.md', '{}', 'h', 'm', {})",
                                         id, text, legacy ? fmt::format("'{}'", legacy) : "NULL"));
  }
};

TEST_F(HeaderCleanup, KeepsTheFirstSamplesAndCountsEveryChange) {
  // Two-digit ids sort as text in insertion order, c00 to c24, so choice 0 comes first by id as
  // well as by insertion.
  for (int i = 0; i < 25; ++i) chunk(fmt::format("c{:02}", i), fmt::format("- [DECISION] choice {}", i));
  auto preview = header_cleanup_preview(*db_, 10);
  ASSERT_TRUE(preview) << preview.error().chain();
  EXPECT_EQ(preview->would_change, 25u);
  EXPECT_EQ(preview->unchanged, 0u);
  ASSERT_EQ(preview->samples.size(), 10u);
  EXPECT_EQ(preview->samples[0], (CleanupSample{"- [DECISION] choice 0", "choice 0"}));
  EXPECT_EQ(preview->samples[9].before, "- [DECISION] choice 9");
}

TEST_F(HeaderCleanup, ReadsOnlyUnstrippedRowsOfTheOldFormat) {
  chunk("a", "- scope:work | [FACT] the queue is SQLite");
  chunk("b", "## Gateway extraction");                   // nothing would remain: unchanged
  chunk("c", "- [FACT] done before", "- [FACT] old");    // already stripped once
  chunk("d", "plain note without a header");            // not the old format
  chunk("e", "## imported memory (2024)\n- [PREF] tea");  // LIKE ignores ASCII case
  auto preview = header_cleanup_preview(*db_, 10);
  ASSERT_TRUE(preview) << preview.error().chain();
  // Rows a and e would change and b is read but stays as it is; c and d are in neither count.
  EXPECT_EQ(preview->would_change, 2u);
  EXPECT_EQ(preview->unchanged, 1u);
  ASSERT_EQ(preview->samples.size(), 2u);
  EXPECT_EQ(preview->samples[0].before, "- scope:work | [FACT] the queue is SQLite");
  EXPECT_EQ(preview->samples[1].before, "## imported memory (2024)\n- [PREF] tea");
  EXPECT_EQ(orv::testing::texts(*db_, "SELECT id FROM memory_chunks WHERE legacy_text IS NOT NULL"),
            std::vector<std::string>{"c"})
      << "the preview writes nothing";
}

TEST_F(HeaderCleanup, ADatabaseErrorIsTheError) {
  orv::testing::exec(*db_, "DROP TABLE memory_chunks");
  EXPECT_FALSE(header_cleanup_preview(*db_, 10));
}

}  // namespace
}  // namespace orv::cli::mem
