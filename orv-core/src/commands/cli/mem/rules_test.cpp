// The `mem rules` digest walk, and a failed write of a rules file.
#include "cli/mem/rules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "memory/vault_resolve.h"
#include "memory/vault_store.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "util/atomic_write.h"

namespace orv::cli::mem {
namespace {

using memory::vaults::VaultChunk;

// Checks the digest text through `rules_block` alone, with chunks made in memory, and then the
// whole `rules` command against a real database and file. `chunk` builds a member and `sections`
// cuts a block down to its headings and lines, so the digest tests compare only what the walk
// produced. The write test makes renames fail through a process-wide switch, which has to be set
// back before another write can succeed.
VaultChunk chunk(std::string text, std::optional<std::string> tag = std::nullopt) {
  VaultChunk c;
  c.text = std::move(text);
  c.chunk_tag = std::move(tag);
  return c;
}

// The body of a block, without its marker lines and header.
std::string sections(const std::string& block) {
  // These are the last words of the header, so the body starts right behind them.
  const std::string header_end = "don't re-ask.\n";
  const std::size_t from = block.find(header_end) + header_end.size();
  // The one byte taken off besides the marker is the line feed `rules_block` puts before it.
  return block.substr(from, block.size() - from - std::string(kRulesEnd).size() - 1);
}

// Six members go in and four lines come out: "x" is one byte and the blank text trims to nothing,
// yet the header says 6. "DECISION" and "decision" remain separate sections, and capitals sort
// first because their bytes are smaller.
TEST(RulesBlock, SectionsByStoredTagInByteOrderWithShortTextsSkippedButCounted) {
  const std::vector<VaultChunk> members = {
      chunk("  one\nline  ", "decision"),
      chunk("x", "PREF"),
      chunk(" \n ", "PREF"),
      chunk("untagged"),
      chunk("kept", "DECISION"),
      chunk("\u00e9", "PREF"),
  };
  const std::string block = rules_block("Work", members);
  EXPECT_EQ(block.substr(0, std::string(kRulesBegin).size() + 1), std::string(kRulesBegin) + "\n");
  EXPECT_NE(block.find("(vault: Work, 6 entries)\n"), std::string::npos);
  EXPECT_EQ(sections(block),
            "\n## DECISION\n- kept\n\n## PREF\n- \u00e9\n\n## decision\n- one line\n\n## other\n- "
            "untagged\n");
  EXPECT_TRUE(block.ends_with("\n" + std::string(kRulesEnd)));
}

TEST(RulesBlock, LinesAreCutTo220CharactersAndTheWalkEndsPast8000Bytes) {
  // 220 characters of two bytes: 440 bytes a line.
  std::string wide;
  // The text is 300 characters long, so the cut at 220 is at work too; a cut by bytes would give
  // half the expected line.
  for (int i = 0; i < 300; ++i) wide += "\u00e9";
  std::vector<VaultChunk> members(18, chunk(wide));  // 18 × 440 = 7920 bytes
  members.push_back(chunk(std::string(81, 'a')));    // 8001: ends the walk
  members.push_back(chunk("short"));
  // "short" would bring the sum only to 7925, but it comes after the line that ended the walk and
  // must not appear.
  const std::string body = sections(rules_block("V", members));
  std::string line = "- ";
  for (int i = 0; i < 220; ++i) line += "\u00e9";
  std::string expected = "\n## other\n";
  for (int i = 0; i < 18; ++i) expected += (i ? "\n" : "") + line;
  EXPECT_EQ(body, expected + "\n");

  // 7920 + 80 is exactly 8000, which does not exceed the limit; the 5 bytes of "short" then make
  // 8005.
  members[18] = chunk(std::string(80, 'a'));  // exactly 8000: kept, "short" then ends it
  EXPECT_NE(sections(rules_block("V", members)).find("\n- " + std::string(80, 'a') + "\n"),
            std::string::npos);
  EXPECT_EQ(sections(rules_block("V", members)).find("short"), std::string::npos);
}

class RulesWrite : public orv::testing::MemoryDbTest {
 protected:
  // An ASSERT that fails leaves the test body early, so the switch is reset here as well, or it
  // would break the writes of later tests.
  void TearDown() override { util::fail_renames_for_testing(0); }
};

TEST_F(RulesWrite, AFailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(memory::vaults::create(*db_, "Work", {}));
  const std::filesystem::path out = dir_.write("rules.md", "old rules\n");
  // Set after the old file is in place, so that only the write under test meets the failure.
  util::fail_renames_for_testing(EIO);
  auto written = rules(dir_.path() / "memory.db", "Work", "markdown", out);
  util::fail_renames_for_testing(0);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().chain().find("writing " + out.string()), std::string::npos)
      << written.error().chain();
  EXPECT_EQ(orv::testing::read_file(out), "old rules\n");
  // The exact listing shows that no half-written helper file stays behind; the -shm and -wal files
  // belong to SQLite.
  EXPECT_EQ(dir_.listing(),
            (std::vector<std::string>{"memory.db", "memory.db-shm", "memory.db-wal", "rules.md"}));

  // The same call works once renames do, which shows that the failure came from the switch and not
  // from the vault or the path.
  ASSERT_TRUE(rules(dir_.path() / "memory.db", "Work", "markdown", out));
  EXPECT_TRUE(orv::testing::read_file(out).starts_with("old rules\n\n" + std::string(kRulesBegin)));
}

}  // namespace
}  // namespace orv::cli::mem
