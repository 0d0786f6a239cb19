// The upkeep statements on a real memory.db.
#include "daemon/upkeep_sql.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using orv::testing::exec;
using orv::testing::TempDir;

// Chunk c is live but carries an invalid_at and chunk b is archived, so the checks run on rows of
// mixed state and not only on plain ones.
TEST(UpkeepStatements, CountsAndOptimizeOnMemoryDb) {
  TempDir dir;
  auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(memory) << memory.error().chain();
  auto& m = **memory;
  exec(
      m,
      "INSERT INTO memory_chunks (id, path, text, hash, model, archived) VALUES"
      " ('a', 'p', 'alpha', 'h', 'm', 0), ('b', 'p', 'beta', 'h', 'm', 1),"
      " ('c', 'p', 'gamma', 'h', 'm', 0), ('d', 'p', 'delta', 'h', 'm', 0);"
      "UPDATE memory_chunks SET invalid_at = '2026-01-01' WHERE id = 'c';"
      "INSERT INTO memory_contradictions (import_chunk_id, native_chunk_id, import_text,"
      " native_text, status) VALUES ('a', 'd', 'x', 'y', 'open'), ('c', 'd', 'x', 'y', 'resolved'),"
      " ('d', 'a', 'y', 'x', 'open');");
  // Three contradictions are stored, two 'open' and one 'resolved'; only the open ones count,
  // which gives 2.
  EXPECT_EQ(count_open_contradictions(m), 2);
  EXPECT_TRUE(optimize_memory_fts(m));
  // Optimizing must not lose entries from the full-text index: 'gamma' is the text of chunk c, and
  // it is still found once although that chunk has been invalidated.
  EXPECT_EQ(orv::testing::one(m, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'gamma'"),
            "1");

  // The kind classification's column arrives with the entity store.
  EXPECT_FALSE(count_unclassified_entities(m));
  // Until this column exists the count comes back as an error, not as zero, so callers must check
  // the result before reading it.
  exec(m,
       "ALTER TABLE memory_entities ADD COLUMN kind_source TEXT;"
       "INSERT INTO memory_entities (canonical, kind_source) VALUES ('Ann', NULL), ('Acme', 'llm'),"
       " ('Bob', NULL);");
  // Ann and Bob have a NULL kind_source and count as unclassified; Acme, marked 'llm', does not.
  EXPECT_EQ(count_unclassified_entities(m), 2);
}

TEST(UpkeepStatements, PanicErrors) {
  EXPECT_EQ(extraction_panic_error("index out of range").message(),
            "extraction task panicked: index out of range");
  EXPECT_EQ(import_drain_panic_error("boom").message(), "import drain task panicked: boom");
}

}  // namespace
}  // namespace orv::daemon
