// Supersession and use lookups on a real memory.db, and the source key.
#include "memory/candidate_lookups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::search {
namespace {

using orv::testing::exec;

class CandidateLookups : public orv::testing::MemoryDbTest {};

// Each row stands for one way in or out of the two sets. "unasked" would qualify as superseded but
// is not in the id list, which shows the answer is limited to the ids given; "missing" is asked
// for but has no row at all.
TEST_F(CandidateLookups, SupersededAndReplaced) {
  exec(*db_,
       "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by) VALUES "
       "('canon', 'g1', 1, NULL), ('member', 'g1', 0, 'canon'), ('orphan', 'g2', 0, NULL),"
       "('unasked', 'g1', 0, 'canon');"
       "INSERT INTO memory_chunks (id, path, text, hash, model, invalid_at, invalid_class) VALUES "
       "('swapped', 'p', 't', 'h', 'm', '2026-01-01', 'replaced'),"
       "('dup', 'p', 't', 'h', 'm', '2026-01-01', 'duplicate'),"
       "('live', 'p', 't', 'h', 'm', NULL, NULL)");
  auto sets = db_->with([](db::Connection& c) {
    return superseded_ids(c, {"canon", "member", "orphan", "swapped", "dup", "live", "missing"});
  });
  // "orphan" has no superseding fact, so COALESCE falls back to its group "g2". "canon" is
  // canonical and stays out.
  const std::unordered_map<std::string, std::string> want{{"member", "canon"}, {"orphan", "g2"}};
  EXPECT_EQ(sets.superseded_by, want);
  // "dup" also has an invalid_at date, so being invalidated is not enough: the class must be
  // "replaced".
  EXPECT_EQ(sets.replaced, std::unordered_set<std::string>{"swapped"});
}

// 1001 is two full batches and a third with a single id, which covers both the batch boundary and
// a short last batch.
TEST_F(CandidateLookups, SupersededIdsGoInBatchesOfFiveHundred) {
  // The recursive query counts from 1 to 1001 and makes the ids "c1" to "c1001" in both tables.
  // superseded_by is left NULL, so the expected value for each id is the group "g".
  exec(*db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
             "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical) "
             "SELECT 'c' || i, 'g', 0 FROM n;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
             "INSERT INTO memory_chunks (id, path, text, hash, model, invalid_class) "
             "SELECT 'c' || i, 'p', 't', 'h', 'm', 'replaced' FROM n");
  std::vector<std::string> ids;
  for (int i = 1; i <= 1001; ++i) ids.push_back("c" + std::to_string(i));
  auto sets = db_->with([&](db::Connection& c) {
    // A connection that refuses statements of more than 500 parameters still
    // answers for every id.
    sqlite3_limit(c.raw(), SQLITE_LIMIT_VARIABLE_NUMBER, 500);
    return superseded_ids(c, ids);
  });
  // The lookup reports no errors: a refused statement would only leave its ids out. The sizes are
  // therefore what shows that each batch ran.
  EXPECT_EQ(sets.superseded_by.size(), 1001u);
  EXPECT_EQ(sets.replaced.size(), 1001u);
  // This id is alone in the last batch.
  EXPECT_EQ(sets.superseded_by.at("c1001"), "g");
}

// The table is created here because the database of the fixture has none, as the next test relies
// on. Its columns allow NULL so that both NULL cases can be covered: for "a" the corrected values
// 0, 1 and NULL sum to 1, while for "b" SQLite's SUM over nothing but NULL is NULL and COALESCE
// turns it into 0.
TEST_F(CandidateLookups, UseCounts) {
  exec(*db_,
       "CREATE TABLE memory_chunk_use (chunk_id TEXT NOT NULL, cited INTEGER, corrected INTEGER);"
       "INSERT INTO memory_chunk_use VALUES ('a', 1, 0), ('a', 1, 1), ('a', 0, NULL), ('b', NULL, NULL),"
       "('unasked', 1, 1)");
  auto stats = db_->with([](db::Connection& c) { return chunk_use_stats(c, {"a", "b", "never"}); });
  // "never" has no rows and must be absent, not present with zeros; "unasked" has a row but was
  // not asked for. The ASSERT also guards the at() calls below.
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats.at("a").uses, 3);
  EXPECT_EQ(stats.at("a").cited, 2);
  EXPECT_EQ(stats.at("a").corrected, 1);
  EXPECT_EQ(stats.at("b").uses, 1);
  EXPECT_EQ(stats.at("b").cited, 0);
  EXPECT_EQ(stats.at("b").corrected, 0);
}

// A missing table is treated like a table without matching rows. The fact-group statement fails
// here, and the replaced lookup after it simply finds no chunk "a".
TEST_F(CandidateLookups, MissingTablesGiveEmptyCollections) {
  exec(*db_, "DROP TABLE memory_fact_groups");
  db_->with([](db::Connection& c) {
    EXPECT_TRUE(chunk_use_stats(c, {"a"}).empty()) << "no memory_chunk_use table";
    EXPECT_TRUE(chunk_use_stats(c, {}).empty());
    auto sets = superseded_ids(c, {"a"});
    EXPECT_TRUE(sets.superseded_by.empty());
    EXPECT_TRUE(sets.replaced.empty());
  });
}

// The id is "c1" throughout, so a result of "chunk:c1" means the chunk counts as its own source. A
// reference of blanks is trimmed to nothing and behaves like none.
TEST(SourceGroupKey, Cases) {
  struct Case {
    const char* path;
    const char* scope;
    std::optional<std::string> ref;
    const char* want;
  };
  // Near misses of the daily log form, such as "2026-3-4.md" or a ".txt" ending, are ordinary
  // files: they give the path and ignore the reference. "notes/memory/2026-03-04.md" shows that
  // the folder must stand at the start of the path.
  const Case cases[] = {
      {"memory/2026-03-04.md", "web", "  thread-9  ", "ref:thread-9"},
      {"memory/2026-03-04.md", "web", std::nullopt, "chunk:c1"},
      {"memory/2026-03-04.md", "web", "   ", "chunk:c1"},
      {"memory/archive/2026-03-04.md", "web", "r", "ref:r"},
      {"memory/archive/2026-03-04.md", "web", std::nullopt, "chunk:c1"},
      {"memory/2026-3-4.md", "web", "r", "memory/2026-3-4.md"},
      {"memory/archive/2026-03-4.md", "web", std::nullopt, "memory/archive/2026-03-4.md"},
      {"memory/2026x03-04.md", "web", std::nullopt, "memory/2026x03-04.md"},
      {"memory/2026-03-04.txt", "web", std::nullopt, "memory/2026-03-04.txt"},
      {"notes/memory/2026-03-04.md", "web", "r", "notes/memory/2026-03-04.md"},
      {"memory/imports/mcp/store-x.md", "web", std::nullopt, "chunk:c1"},
      {"memory/imports/mcp/store-x.md", "web", "r", "ref:r"},
      {"memory/imports/chat.md", "web", " r ", "ref:r"},
      {"memory/imports/chat.md", "web", std::nullopt, "memory/imports/chat.md"},
      {"memory/other.md", "import:gpt", "r", "ref:r"},
      {"memory/other.md", "import:gpt", " ", "memory/other.md"},
      {"memory/reextract/a.md", "web", "r", "ref:r"},
      {"memory/reextract/a.md", "web", std::nullopt, "memory/reextract/a.md"},
      {"memory/notes.md", "web", "r", "memory/notes.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_group_key("c1", c.path, c.scope, c.ref), c.want) << c.path << " " << c.ref.value_or("-");
  }
}

// The template needs only the four field names, so a local struct will do. With source_ref left
// empty, the daily log path leads to the chunk key.
TEST(SourceGroupKey, ReadsACandidateRecord) {
  struct Candidate {
    std::string chunk_id = "c9";
    std::string path = "memory/2026-01-01.md";
    std::string chunk_scope = "web";
    std::optional<std::string> source_ref;
  } c;
  EXPECT_EQ(source_group_key(c), "chunk:c9");
}

}  // namespace
}  // namespace orv::memory::search
