// The paste digest's chunk lists from a real memory.db, and its bullet rule.
#include "memory/paste_digest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory/fact_group_store.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "util/text.h"

namespace orv::memory::export_ {
namespace {

// The cases pin the bullet rule at its edges: where the bar counts, how many dashes go, and what
// an empty or blank text leaves.
TEST(DigestBullet, TurnsOneTextIntoOneBullet) {
  struct Case {
    std::string text;
    std::string line;
  };
  // "Meeting notes | Q3 plan" keeps its bar because "scope:" is nowhere in it, while "Notes | see
  // scope:work later" loses its first half. Blank text still yields "- \n". The last case shows
  // that trimming also takes the no-break space and the em space, after which the dash is found.
  const std::vector<Case> cases = {
      {"- scope:work | Prefers tea in the morning", "- Prefers tea in the morning\n"},
      {"- scope:work project:alpha | Uses the staging server", "- Uses the staging server\n"},
      {"Meeting notes | Q3 plan", "- Meeting notes | Q3 plan\n"},
      {"- scope:work |", "- scope:work |\n"},
      {"- scope:work |  \t", "- scope:work |\n"},
      {"- - nested dash", "- nested dash\n"},
      {"- - - -x", "- -x\n"},
      {"", "- \n"},
      {" \n\t ", "- \n"},
      {"  - scope:a | b | c  ", "- b | c\n"},
      {"Notes | see scope:work later", "- see scope:work later\n"},
      {"- scope:a | first\nsecond line", "- first\nsecond line\n"},
      {"\u00a0- note\u2003", "- note\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer starts with text, so the comparison also shows that the bullet is appended and
    // what was there is left alone.
    std::string out = "# Pinned\n";
    append_digest_bullet(out, c.text);
    EXPECT_EQ(out, "# Pinned\n" + c.line);
  }
}

class DigestRowsTest : public orv::testing::MemoryDbTest {
 protected:
  // `count` chunks "<prefix><n>", n = 1 newest, a second apart.
  void add_series(const std::string& prefix, int pinned, int count) {
    // The recursive query counts i from 1 to `count`, and row i is dated i seconds before
    // 12:00:00, so p1 is at 11:59:59 and p201 at 11:56:39. The scope is left to the column's
    // default, which must not be NULL: NOT LIKE on NULL is not true, and the rows would be
    // filtered out.
    orv::testing::exec(
        *db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(count) +
                  ") INSERT INTO memory_chunks (id, path, text, hash, model, pinned, created_at) "
                  "SELECT '" +
                  prefix + "' || i, 'MEMORY.md', '" + prefix + "' || i, 'h', 'm', " +
                  std::to_string(pinned) +
                  ", datetime('2024-06-01 12:00:00', '-' || i || ' seconds') FROM n");
  }
  // The id doubles as the text, so a result list names the rows it holds. No created_at is given,
  // so tests using this helper must not count on an order.
  void add(const std::string& id, const std::string& scope, int pinned, int archived = 0) {
    orv::testing::exec(
        *db_,
        "INSERT INTO memory_chunks (id, path, text, hash, model, scope, pinned, archived) "
        "VALUES ('" +
            id + "', 'MEMORY.md', '" + id + "', 'h', 'm', '" + scope + "', " +
            std::to_string(pinned) + ", " + std::to_string(archived) + ")");
  }
};

TEST_F(DigestRowsTest, TakesTheNewest200PinnedAnd500RecentAfterwardsSkippingUnreadableText) {
  add_series("p", 1, 201);
  add_series("r", 0, 502);
  // The newest pinned row holds no text: it still counts against the limit.
  orv::testing::exec(*db_,
                     "INSERT INTO memory_chunks (id, path, text, hash, model, pinned, created_at) "
                     "VALUES ('blob', 'MEMORY.md', X'00FF', 'h', 'm', 1, '2024-06-01 12:00:00')");
  // The blob row takes the first of the 200 places and is then skipped, which leaves p1 to p199.
  // p200 and p201 lie past the limit and do not move up to fill the gap.
  const DigestRows rows = digest_rows(*db_).value();
  ASSERT_EQ(rows.pinned.size(), 199u);
  EXPECT_EQ(rows.pinned.front(), "p1");
  EXPECT_EQ(rows.pinned.back(), "p199");
  // r501 and r502 are the two oldest of the 502 and fall past the limit of 500.
  ASSERT_EQ(rows.recent.size(), 500u);
  EXPECT_EQ(rows.recent.front(), "r1");
  EXPECT_EQ(rows.recent[1], "r2");
  EXPECT_EQ(rows.recent.back(), "r500");
}

TEST_F(DigestRowsTest, LeavesOutImportsAndHiddenFactsButKeepsArchived) {
  add("canonical", "web", 0);
  add("superseded", "web", 0);
  // Pinned on purpose: its absence from the pinned list shows that the pinned query also checks
  // invalid_at.
  add("forgotten", "web", 1);
  add("archived", "web", 0, 1);
  add("pinned archived", "work", 1, 1);
  // Begins with "import" but has no colon after it, so the pattern 'import:%' does not match and
  // the row stays.
  add("important", "important", 0);
  add("doc", "doc:body", 0);
  add("import", "import:chatgpt", 1);
  // SQLite's LIKE ignores the case of ASCII letters by default, so this row and the "Import:" one
  // below are left out as well.
  add("upper", "IMPORT:letta", 0);
  add("mixed", "Import:", 0);
  // A second row with the text 'doc' and no scope given. It must show up next to the first one,
  // since equal texts are not merged.
  orv::testing::exec(*db_,
                     "INSERT INTO memory_chunks (id, path, text, hash, model) "
                     "VALUES ('copy', 'MEMORY.md', 'doc', 'h', 'm')");
  db_->with([](db::Connection& c) {
    ASSERT_TRUE(
        fact_groups::record_supersession(c, "canonical", "superseded", "reconcile: value update"));
    ASSERT_TRUE(fact_groups::record_supersession(c, "canonical", "forgotten", "correction"));
  });
  const DigestRows rows = digest_rows(*db_).value();
  EXPECT_EQ(rows.pinned, std::vector<std::string>{"pinned archived"});
  std::vector<std::string> recent = rows.recent;
  // Sorted because these rows were added without a created_at, so their order in the result is not
  // something to test.
  std::sort(recent.begin(), recent.end());
  EXPECT_EQ(recent, (std::vector<std::string>{"archived", "canonical", "doc", "doc", "important"}));
}

TEST_F(DigestRowsTest, AFailingStatementIsTheError) {
  // Without the table the first query already fails, and SQLite's own message must still be found
  // in the error chain.
  orv::testing::exec(*db_, "DROP TABLE memory_chunks");
  auto rows = digest_rows(*db_);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().chain().find("no such table: memory_chunks"), std::string::npos)
      << rows.error().chain();
}

class ClaudePasteDigestTest : public orv::testing::MemoryDbTest {
 protected:
  // Both texts are written out here instead of being taken from the code under test, so a changed
  // heading or marker makes these tests fail.
  static constexpr std::string_view kHeading = "# My memory (exported from orv)\n\n";
  static constexpr std::string_view kMarker = "\n\n_(truncated to fit the paste budget)_\n";
  std::filesystem::path ws() const { return dir_.path() / "ws"; }
  void add(const std::string& id, const std::string& text, const std::string& scope, int pinned,
           const std::string& at) {
    // The values are placed between single quotes as they are, so an id, text or scope passed in
    // must not contain one.
    orv::testing::exec(*db_,
                       "INSERT INTO memory_chunks (id, path, text, hash, model, scope, pinned, created_at) VALUES ('" +
                           id + "', 'MEMORY.md', '" + text + "', 'h', 'm', '" + scope + "', " +
                           std::to_string(pinned) + ", '" + at + "')");
  }
  // The default budget is far above the size of the digests built here, so a test that gives none
  // gets the uncut text.
  std::string digest(std::size_t budget = 40000) { return claude_paste_digest(*db_, ws(), budget).value(); }
};

TEST_F(ClaudePasteDigestTest, EmptyMemoryWithoutMemoryMdIsTheHeadingAlone) {
  // The budget test adds to the heading's size to place its cut. The heading is plain ASCII, so
  // its 33 bytes are also 33 characters.
  EXPECT_EQ(kHeading.size(), 33u);
  EXPECT_EQ(kMarker.size(), 40u);
  EXPECT_EQ(digest(), kHeading);
  dir_.write("ws/MEMORY.md", " \n\t\n");
  EXPECT_EQ(digest(), kHeading);
  // The bytes FF FE are not valid UTF-8, so the file is passed over just like a missing or blank
  // one.
  dir_.write("ws/MEMORY.md", "\xff\xfe not text");
  EXPECT_EQ(digest(), kHeading);
}

TEST_F(ClaudePasteDigestTest, MemoryMdThenPinnedThenRecentNewestFirstWithoutImports) {
  // Only the outer blanks go: the two spaces before "# Standing" and those after "tea" vanish,
  // while the line feed between the two lines stays.
  dir_.write("ws/MEMORY.md", "\n  # Standing\n- likes tea  \n\n");
  add("p1", "- scope:work | pinned old", "work", 1, "2024-01-01 00:00:00");
  add("p2", "pinned new", "capture:ide", 1, "2024-02-01 00:00:00");
  // The import rows carry the newest dates, so if the filter let them through they would stand
  // first in their sections.
  add("p3", "pinned import", "import:chatgpt", 1, "2024-03-01 00:00:00");
  add("r1", "recent old", "web", 0, "2024-01-01 00:00:00");
  add("r2", "recent new", "web", 0, "2024-02-01 00:00:00");
  add("r3", "recent import", "import:obsidian", 0, "2024-03-01 00:00:00");
  EXPECT_EQ(digest(), std::string(kHeading) +
                          "# Standing\n- likes tea\n\n"
                          "## Pinned\n\n- pinned new\n- pinned old\n\n"
                          "## Recent\n\n- recent new\n- recent old\n");
  // With no unpinned chunk left the "## Recent" heading goes too, and the digest ends with the
  // blank line that closes the pinned section.
  orv::testing::exec(*db_, "DELETE FROM memory_chunks WHERE pinned = 0");
  EXPECT_EQ(digest(), std::string(kHeading) + "# Standing\n- likes tea\n\n## Pinned\n\n- pinned new\n- pinned old\n\n");
}

TEST_F(ClaudePasteDigestTest, TheBudgetCutsAtTheLastLineBreakAndAddsTheMarker) {
  add("r1", "caf\u00e9 one", "web", 0, "2024-02-01 00:00:00");
  add("r2", "two", "web", 0, "2024-01-01 00:00:00");
  const std::string whole = std::string(kHeading) + "## Recent\n\n- caf\u00e9 one\n- two\n";
  const std::size_t chars = util::utf8_length(whole);
  // The é takes two bytes but is one character, so the counts differ by one. This makes the test
  // notice a budget that is counted in bytes.
  ASSERT_EQ(chars, whole.size() - 1);
  // A budget equal to the length is enough; the cut starts one character below it.
  EXPECT_EQ(digest(chars), whole);
  // One less drops "- two" (its line break is the last one kept in range).
  EXPECT_EQ(digest(chars - 1), std::string(kHeading) + "## Recent\n\n- caf\u00e9 one" + std::string(kMarker));
  // A cut inside the "é" line keeps whole characters and whole lines only.
  EXPECT_EQ(digest(kHeading.size() + 15), std::string(kHeading) + "## Recent\n" + std::string(kMarker));
  // Less than the heading line: that many characters of it, no line break.
  EXPECT_EQ(digest(5), "# My " + std::string(kMarker));
  // With a budget of 0 nothing of the text is kept and there is no line feed to cut at, which
  // leaves the marker alone.
  EXPECT_EQ(digest(0), std::string(kMarker));
}

TEST_F(ClaudePasteDigestTest, ADatabaseFailureIsTheError) {
  orv::testing::exec(*db_, "DROP TABLE memory_chunks");
  // The heading is already in the buffer when the query fails, yet the caller gets the error and
  // no partial digest.
  auto d = claude_paste_digest(*db_, ws(), 100);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().chain().find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace orv::memory::export_
