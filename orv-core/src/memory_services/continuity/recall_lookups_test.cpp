// The recall's lookups on real memory.db files.
#include "continuity/recall_lookups.h"
#include "memory/chunk_store.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::continuity::recall {
namespace {

using orv::testing::exec;

// Seeds two chunks with opposite gaps: "a" has a principal but neither valid_at nor superseded_at,
// "b" has both times but no principal. Fallbacks and explicit values can so be checked side by
// side.
class RecallLookups : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns here, before db_ is dereferenced.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, scope, principal_id, created_at, valid_at, "
         "superseded_at) VALUES "
         "('a', 'a.md', 'alpha', 'h', 'm', 'web', 'principal:one', '2026-01-01 00:00:00', NULL, NULL),"
         "('b', 'b.md', 'beta', 'h', 'm', 'capture:web:claude', NULL, '2026-01-01 00:00:00', "
         "'2026-02-01T10:00:00Z', '2026-03-01 00:00:00')");
  }
};

// Three ids are bound but "gone" has no row, so it is absent from the map instead of being present
// without a value.
TEST_F(RecallLookups, QueryIdMap) {
  auto map = query_id_map(*db_, "SELECT id, scope FROM memory_chunks WHERE id IN (" + placeholders(3) + ")",
                          {"a", "b", "gone"});
  ASSERT_TRUE(map) << map.error().message();
  const IdMap want{{"a", "web"}, {"b", "capture:web:claude"}};
  EXPECT_EQ(*map, want);
}

TEST_F(RecallLookups, QueryIdMapRefusesAParameterCountThatDiffers) {
  const std::string sql = "SELECT id, scope FROM memory_chunks WHERE id IN (?,?)";
  // One value too many, then one too few, for the two placeholders; both must be refused with the
  // same code.
  for (const std::vector<IdParam>& params : {std::vector<IdParam>{"a", "b", "c"}, std::vector<IdParam>{"a"}}) {
    auto map = query_id_map(*db_, sql, params);
    ASSERT_FALSE(map) << params.size();
    EXPECT_EQ(map.error().code(), 25) << map.error().message();
  }
  // A statement that names an unknown column must fail with that column in the message.
  auto bad = query_id_map(*db_, "SELECT id, nope FROM memory_chunks", {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("nope"), std::string::npos);
}

// Of the five rows, the NULL id and the number 3 are dropped, "second" replaces "first", and "b"
// stays with no value because only its second column is NULL.
TEST_F(RecallLookups, CollectIdMapSkipsRowsWithoutIdAndKeepsTheLastOfAnId) {
  auto map = db_->with([](db::Connection& c) {
    auto st = c.prepare("VALUES ('a', 'first'), (NULL, 'x'), ('a', 'second'), ('b', NULL), (3, 'n')");
    // ASSERT_TRUE returns void, so it cannot be used in a lambda that returns a map.
    EXPECT_TRUE(st);
    return collect_id_map(*st);
  });
  // A number is no chunk id: the checked text read refuses it.
  const IdMap want{{"a", "second"}, {"b", std::nullopt}};
  EXPECT_EQ(map, want);
}

// A window starts at valid_at, or at created_at when valid_at is NULL, as for "a". It has no end
// when superseded_at is NULL, and an unknown id gets no window. The times come back as the stored
// text, in either format.
TEST_F(RecallLookups, ValidityWindows) {
  auto windows = memory::validity_windows(*db_, {"a", "b", "gone"});
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows.at("a"), (memory::ValidityWindow{"2026-01-01 00:00:00", std::nullopt}));
  EXPECT_EQ(windows.at("b"), (memory::ValidityWindow{"2026-02-01T10:00:00Z", "2026-03-01 00:00:00"}));
}

// A table without the superseded_at column still yields windows, all without an end.
TEST(RecallLookupsOldFile, ValidityWithoutSupersededColumn) {
  orv::testing::TempDir dir;
  auto db = orv::testing::open_core(dir.path() / "old.db");
  exec(*db, "CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, created_at TEXT, valid_at TEXT);"
            "INSERT INTO memory_chunks VALUES ('a', '2025-05-05 05:05:05', NULL), ('b', 'x', '2025-06-06')");
  auto windows = memory::validity_windows(*db, {"a", "b"});
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows.at("a"), (memory::ValidityWindow{"2025-05-05 05:05:05", std::nullopt}));
  EXPECT_EQ(windows.at("b"), (memory::ValidityWindow{"2025-06-06", std::nullopt}));

  // With the table gone the lookup gives an empty map, not an error.
  exec(*db, "DROP TABLE memory_chunks");
  EXPECT_TRUE(memory::validity_windows(*db, {"a"}).empty());
}

TEST_F(RecallLookups, ExpansionResults) {
  using orv::memory::search::SimilarChunk;
  // Starting from one result and a count of 7 shows that the call appends and adds: three
  // neighbours make 4 results and a count of 10.
  std::vector<orv::memory::SearchResult> results(1);
  std::uint64_t appended = 7;
  expansion_results(*db_, {}, 0.5, results, appended);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(appended, 7u);

  // The similarity is 0.8 throughout, so only provenance separates the scores. The second entry
  // names a chunk that is not in the table.
  const std::vector<SimilarChunk> neighbours = {
      {"b", "b.md", "capture:web:claude", "captured", "beta", 0.8},
      {"deleted", "d.md", "import:chatgpt", "imported", "gone", 0.8},
      {"a", "a.md", "web", "yours", "alpha", 0.8},
  };
  expansion_results(*db_, neighbours, 0.5, results, appended);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(appended, 10u);
  const auto& captured = results[1];
  EXPECT_EQ(captured.chunk_id, "b");
  EXPECT_EQ(captured.path, "b.md");
  EXPECT_EQ(captured.text, "beta");
  EXPECT_DOUBLE_EQ(captured.score, 0.306);
  // The raw similarity is copied undamped, so it compares exactly.
  EXPECT_EQ(captured.raw_vector_sim, 0.8);
  EXPECT_EQ(captured.chunk_scope, "capture:web:claude");
  EXPECT_EQ(captured.scope_label, "Claude");
  EXPECT_EQ(captured.score_breakdown, std::nullopt);
  EXPECT_EQ(captured.principal_id, std::nullopt);
  EXPECT_FALSE(captured.reranked);
  // A chunk deleted since the neighbour search still comes back, without text.
  EXPECT_EQ(results[2].text, "");
  EXPECT_DOUBLE_EQ(results[2].score, 0.7 * (0.5 * 0.9 * 0.8));
  EXPECT_DOUBLE_EQ(results[3].score, 0.5 * 0.9 * 0.8);
  EXPECT_EQ(results[3].scope_label, "your notes");
}

}  // namespace
}  // namespace orv::continuity::recall
