// The memory row readers over real rows of memory.db.
#include "memory/row_records.h"

#include <gtest/gtest.h>

#include "db/rows.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory {
namespace {

// Runs literal SELECT statements through db::collect_rows with the readers under test, so the
// column values are chosen in the SQL and no table has to be filled. The fixture's read helper
// prepares the statement and collects the rows inside one call on the database, then hands back
// either the whole list or the error. The tests cover NULL handling, type errors and column order.
class RowRecords : public testing::MemoryDbTest {
 protected:
  template <class Reader>
  auto read(std::string_view sql, Reader reader) {
    return db_->with([&](db::Connection& c) {
      auto st = c.prepare(sql);
      EXPECT_TRUE(st) << st.error().chain();
      return db::collect_rows(*st, reader);
    });
  }
};

TEST_F(RowRecords, NullableColumnsReadAsNoneAndOthersFailTheWholeRead) {
  auto get = read("SELECT 'a', 'memory/x.md', NULL, 'text' UNION ALL SELECT 'b', 'p', 'import:x', 't'",
                  read_memory_get_row);
  ASSERT_TRUE(get) << get.error().chain();
  EXPECT_EQ(*get, (std::vector<MemoryGetRow>{{"a", "memory/x.md", std::nullopt, "text"}, {"b", "p", "import:x", "t"}}));

  auto refs = read("SELECT 'url', 'https://x', NULL, 'p', 3, 4", read_memory_ref_row);
  ASSERT_TRUE(refs) << refs.error().chain();
  EXPECT_EQ(*refs, (std::vector<MemoryRefRow>{{"url", "https://x", std::nullopt, "p", 3, 4}}));

  // A NULL text in the second row discards the first one too.
  auto removed = read("SELECT 'p', 't' UNION ALL SELECT 'q', NULL", read_removed_chunk);
  ASSERT_FALSE(removed);
  // Column positions count from 0, so index 1 is the text column, the one that is NULL in the
  // second row.
  EXPECT_NE(removed.error().message().find("index: 1"), std::string::npos) << removed.error().message();

  auto counts = read("SELECT 'p', 'two'", read_path_chunk_count);
  EXPECT_FALSE(counts);
}

// Each literal differs from its neighbours, so a reader that mixed up two columns would fail the
// comparison.
TEST_F(RowRecords, EachReaderTakesItsColumnsInOrder) {
  auto candidates = read("SELECT 'id', 'path', 'text'", read_correction_candidate);
  ASSERT_TRUE(candidates);
  EXPECT_EQ(*candidates, (std::vector<CorrectionCandidate>{{"id", "path", "text"}}));
  auto texts = read("SELECT 'id', 'text'", read_chunk_text);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<ChunkText>{{"id", "text"}}));
  auto counts = read("SELECT 'p', 7", read_path_chunk_count);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (std::vector<PathChunkCount>{{"p", 7}}));
}

}  // namespace
}  // namespace orv::memory
