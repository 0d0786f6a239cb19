// The entity sweep decision, and the upkeep statements on a real memory.db.
#include "daemon/upkeep_sql.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;
using orv::testing::exec;
using orv::testing::TempDir;

TEST(EntitySweepMode, Decisions) {
  const auto now = SweepClock::now();
  const auto ago = [now](std::chrono::minutes m) -> std::optional<SweepClock::time_point> {
    return now - m;
  };
  const std::optional<SweepClock::time_point> never;
  struct Case {
    const char* what;
    std::uint32_t hour;
    std::uint32_t sweep_hour;
    std::optional<SweepClock::time_point> last_full;
    std::optional<SweepClock::time_point> last_quick;
    std::int64_t quick;
    SweepMode mode;
  };
  const Case cases[] = {
      {"full waits for the sweep hour", 11, 12, ago(3 * 24 * 60min), ago(10min), 30,
       SweepMode::Skip},
      {"1199 minutes is not full yet", 13, 12, ago(1199min), never, 60, SweepMode::Quick},
      {"1200 minutes is full", 13, 12, ago(1200min), never, 60, SweepMode::Full},
      {"at the sweep hour, never swept", 12, 12, never, never, 0, SweepMode::Full},
      {"quick interval 0 before the hour", 11, 12, never, never, 0, SweepMode::Skip},
      {"quick interval 0 after a recent full", 13, 12, ago(5min), never, 0, SweepMode::Skip},
      {"never swept, before the hour", 11, 12, never, never, 30, SweepMode::Quick},
      {"the later sweep counts", 11, 12, ago(500min), ago(29min), 30, SweepMode::Skip},
      {"a quick interval that has passed", 11, 12, ago(500min), ago(30min), 30, SweepMode::Quick},
      {"a recent full also holds the quick back", 11, 12, ago(10min), ago(400min), 30,
       SweepMode::Skip},
      {"a future stamp is younger than any interval", 11, 12, never, ago(-10min), 30,
       SweepMode::Skip},
      {"seconds are cut toward zero", 11, 12, never, now - 29min - 59s, 30, SweepMode::Skip},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entity_sweep_mode(c.hour, c.sweep_hour, now, c.last_full, c.last_quick, c.quick),
              c.mode)
        << c.what;
}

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
  EXPECT_EQ(count_open_contradictions(m), 2);
  EXPECT_TRUE(optimize_memory_fts(m));
  EXPECT_EQ(orv::testing::one(m, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'gamma'"),
            "1");

  // The kind classification's column arrives with the entity store.
  EXPECT_FALSE(count_unclassified_entities(m));
  exec(m,
       "ALTER TABLE memory_entities ADD COLUMN kind_source TEXT;"
       "INSERT INTO memory_entities (canonical, kind_source) VALUES ('Ann', NULL), ('Acme', 'llm'),"
       " ('Bob', NULL);");
  EXPECT_EQ(count_unclassified_entities(m), 2);
}

TEST(UpkeepStatements, PanicErrors) {
  EXPECT_EQ(extraction_panic_error("index out of range").message(),
            "extraction task panicked: index out of range");
  EXPECT_EQ(import_drain_panic_error("boom").message(), "import drain task panicked: boom");
}

}  // namespace
}  // namespace orv::daemon
