/*
 * These tests run absorb_exact_duplicates against a database fixture and then read the rows back
 * with SQL. A typical test inserts chunks with add, calls absorb for one path, and compares the
 * returned count and the state string of the chunks involved. The order of calls matters where a
 * test absorbs twice, because the second call sees the rows the first one superseded. The rollback
 * test calls the function directly, since the absorb helper treats an error as a test failure.
 */
#include "memory/fact_absorb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// The defaults describe an unpinned native chunk without a tag, so a test spells out only what
// matters to it. `tag` is pasted into the SQL unquoted: NULL gives a null, while 'PREF' must bring
// its own quotes.
struct Chunk {
  std::string id;
  std::string path;
  std::string text;
  std::string created_at;
  std::string scope = "web";
  int pinned = 0;
  std::string tag = "NULL";  // SQL literal
};

class FactAbsorbTest : public orv::testing::MemoryDbTest {
 protected:
  // The values are joined straight into the statement, so a text with an apostrophe would break
  // it.
  void add(const Chunk& c) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, created_at, scope, pinned, chunk_tag) VALUES ('" +
                   c.id + "', '" + c.path + "', '" + c.text + "', 'h', 'm', '" + c.created_at + "', '" + c.scope +
                   "', " + std::to_string(c.pinned) + ", " + c.tag + ")");
  }
  // Gives "class|superseder". A chunk without an invalid_class reads "live", and one without a
  // non-canonical group row reads "-", so an untouched chunk and a canonical one both give
  // "live|-".
  std::string state(const std::string& id) {
    return one(*db_, "SELECT COALESCE(invalid_class, 'live') || '|' || COALESCE((SELECT superseded_by FROM "
                     "memory_fact_groups WHERE chunk_id = '" + id + "' AND is_canonical = 0), '-') FROM memory_chunks "
                     "WHERE id = '" + id + "'");
  }
  // On an error the expectation records the failure without stopping the test, and 999 is a count
  // that no test here expects.
  std::uint64_t absorb(std::string_view path) {
    auto n = absorb_exact_duplicates(*db_, path);
    EXPECT_TRUE(n) << n.error().chain();
    return n ? *n : 999;
  }
};

TEST_F(FactAbsorbTest, NewerRepeatStaysAndOlderIsDuplicateOnce) {
  add({"old", "MEMORY.md", "Ada drinks tea", "2024-01-01 00:00:00"});
  add({"new", "memory/2024-06-01.md", "  Ada drinks tea  ", "2024-06-01 00:00:00"});
  add({"other", "MEMORY.md", "Ada drinks coffee", "2024-01-01 00:00:00"});
  EXPECT_EQ(absorb("memory/2024-06-01.md"), 1u);
  EXPECT_EQ(state("old"), "duplicate|new");
  EXPECT_EQ(state("new"), "live|-");
  EXPECT_EQ(state("other"), "live|-");
  EXPECT_EQ(one(*db_, "SELECT reason FROM memory_fact_groups WHERE chunk_id = 'new'"), "exact duplicate");
  // "old" is no longer live, so "new" is alone in its bucket and nothing is left to absorb.
  EXPECT_EQ(absorb("memory/2024-06-01.md"), 0u);
}

TEST_F(FactAbsorbTest, ImportLosesToNativeEvenWhenNewer) {
  add({"native", "MEMORY.md", "Works at Acme", "2023-01-01 00:00:00"});
  add({"imp", "memory/imports/chat/a.md", "Works at Acme", "2024-01-01 00:00:00", "import:chat"});
  EXPECT_EQ(absorb("memory/imports/chat/a.md"), 1u);
  EXPECT_EQ(state("imp"), "duplicate|native");
  EXPECT_EQ(state("native"), "live|-");
}

TEST_F(FactAbsorbTest, PinnedChunksAreNeverSuperseded) {
  add({"p1", "MEMORY.md", "Likes jazz", "2024-01-01 00:00:00", "web", 1});
  add({"p2", "notes.md", "Likes jazz", "2024-02-01 00:00:00", "web", 1});
  // p2 is the newer pinned chunk and becomes the best; p1 loses to it but is pinned, so the count
  // stays 0.
  EXPECT_EQ(absorb("notes.md"), 0u);
  // The newest of the three, yet it still loses, because pinning outranks age.
  add({"plain", "other.md", "Likes jazz", "2025-01-01 00:00:00"});
  EXPECT_EQ(absorb("notes.md"), 1u);
  EXPECT_EQ(state("plain"), "duplicate|p2");
  EXPECT_EQ(state("p1"), "live|-");
  EXPECT_EQ(state("p2"), "live|-");
}

TEST_F(FactAbsorbTest, OnlySpacesAreTrimmed) {
  add({"a", "MEMORY.md", "Lives in Oslo", "2024-01-01 00:00:00"});
  // Written by hand because char(10) has to be evaluated by SQL to put a real newline at the end
  // of the text.
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, created_at) VALUES "
             "('b', 'new.md', 'Lives in Oslo' || char(10), 'h', 'm', '2024-02-01 00:00:00')");
  EXPECT_EQ(absorb("new.md"), 0u);
}

TEST_F(FactAbsorbTest, OneBucketAcrossTheFileAndTagInherited) {
  add({"f1", "new.md", "Prefers tea", "2024-03-01 00:00:00", "web", 0, "''"});
  add({"f2", "new.md", "Prefers tea", "2024-02-01 00:00:00", "web", 0, "'PREF'"});
  add({"elsewhere", "MEMORY.md", "Prefers tea", "2024-01-01 00:00:00"});
  add({"kept", "MEMORY.md", "Name is Ada", "2024-05-01 00:00:00", "web", 0, "'IDENTITY'"});
  add({"gone", "new.md", "Name is Ada", "2024-04-01 00:00:00", "web", 0, "'PREF'"});
  // Two buckets: f1 is the newest of three and supersedes two, "kept" is the newer of two and
  // supersedes one, which makes 3.
  EXPECT_EQ(absorb("new.md"), 3u);
  EXPECT_EQ(state("f2"), "duplicate|f1");
  EXPECT_EQ(state("elsewhere"), "duplicate|f1");
  // The empty tag of f1 counts as no tag, so it takes PREF from f2; "kept" already has a tag and
  // keeps it.
  EXPECT_EQ(one(*db_, "SELECT chunk_tag FROM memory_chunks WHERE id = 'f1'"), "PREF");
  EXPECT_EQ(one(*db_, "SELECT chunk_tag FROM memory_chunks WHERE id = 'kept'"), "IDENTITY");
}

TEST_F(FactAbsorbTest, PromptCacheClearedOnlyWhenSomethingWasAbsorbed) {
  exec(*db_, "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  add({"a", "MEMORY.md", "Unique fact", "2024-01-01 00:00:00"});
  EXPECT_EQ(absorb("MEMORY.md"), 0u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "1");
  add({"b", "new.md", "Unique fact", "2024-02-01 00:00:00"});
  EXPECT_EQ(absorb("new.md"), 1u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "0");
}

TEST_F(FactAbsorbTest, AFailureRollsBackTheWholeCall) {
  add({"a1", "MEMORY.md", "Fact A", "2024-01-01 00:00:00"});
  add({"a2", "new.md", "Fact A", "2024-02-01 00:00:00"});
  add({"b1", "MEMORY.md", "Fact B", "2024-01-01 00:00:00"});
  add({"b2", "new.md", "Fact B", "2024-02-01 00:00:00"});
  // "Fact A" sorts before "Fact B", so a1 has already been superseded when the trigger refuses b1.
  // The checks below therefore show that finished work is undone too.
  exec(*db_, "CREATE TRIGGER refuse_b1 BEFORE UPDATE OF invalid_at ON memory_chunks "
             "WHEN new.id = 'b1' AND new.invalid_at IS NOT NULL BEGIN SELECT RAISE(ABORT, 'b1 refused'); END");
  auto n = absorb_exact_duplicates(*db_, "new.md");
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().message().find("b1 refused"), std::string::npos);
  EXPECT_EQ(state("a1"), "live|-");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
  exec(*db_, "DROP TRIGGER refuse_b1");
  EXPECT_EQ(absorb("new.md"), 2u);
}

TEST_F(FactAbsorbTest, UnreadableRowIsSkippedWithAWarning) {
  add({"a", "MEMORY.md", "Fact A", "2024-01-01 00:00:00"});
  add({"b", "new.md", "Fact A", "2024-02-01 00:00:00"});
  // The blob literal keeps its type in created_at, so reading that column as text fails for this
  // row alone.
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, created_at) VALUES "
             "('bad', 'MEMORY.md', 'Fact A', 'h', 'm', x'00ff')");
  ::testing::internal::CaptureStderr();
  const std::uint64_t n = absorb("new.md");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(state("bad"), "live|-");
  EXPECT_NE(err.find("[absorb] skipped an unreadable chunk row"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(FactAbsorbTest, PathWithoutLiveTextsGivesZero) {
  // Three spaces trim to an empty text, which the query drops; otherwise these two chunks would
  // count as equals.
  add({"a", "MEMORY.md", "   ", "2024-01-01 00:00:00"});
  add({"b", "other.md", "   ", "2024-01-01 00:00:00"});
  EXPECT_EQ(absorb("MEMORY.md"), 0u);
  EXPECT_EQ(absorb("nothing.md"), 0u);
}

}  // namespace
}  // namespace orv::memory::fact_groups
