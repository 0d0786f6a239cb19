/*
 * Runs the sweep against a test database filled through plain SQL and checks which queue entries
 * it closes. The fixture's helpers insert chunks and entries, and a third reads an entry back as
 * one string of status and close time. One test mixes entries to be closed with entries to be kept
 * and sweeps twice, the other starts without the queue table. Chunks have to be inserted for both
 * sides of an entry, or the sweep counts it as gone whatever its texts say.
 */
#include "memory/contradiction_sweep.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_db.h"

namespace orv::memory::contradictions {
namespace {

using orv::testing::exec;
using orv::testing::one;

class SweepTest : public orv::testing::MemoryDbTest {
 protected:
  // The chunk text is a fixed 'x', so the noise in these tests comes from the entry's own texts or
  // from the path given here.
  void chunk(const std::string& id, const std::string& path = "MEMORY.md") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES ('" + id +
                   "', '" + path + "', 1, 1, 'x', 'h', 'm')");
  }
  // The values are pasted into the SQL, so a text with a single quote would break the statement.
  // Open and candidate entries get no close time; other statuses get a fixed old one, which shows
  // whether the sweep rewrote it.
  void entry(int id, const std::string& import_chunk, const std::string& native_chunk, const std::string& import_text,
             const std::string& native_text, const std::string& status = "open") {
    exec(*db_, "INSERT INTO memory_contradictions (id, import_chunk_id, native_chunk_id, slot, import_text, "
               "native_text, status, resolved_at) VALUES (" +
                   std::to_string(id) + ", '" + import_chunk + "', '" + native_chunk + "', 'vendor', '" + import_text +
                   "', '" + native_text + "', '" + status + "', " +
                   (status == "open" || status == "candidate" ? std::string("NULL") : std::string("'2020-01-01 00:00:00'")) + ")");
  }
  // A null resolved_at reads as "-", so an untouched open entry is "open|-".
  std::string status(int id) {
    return one(*db_, "SELECT status || '|' || COALESCE(resolved_at, '-') FROM memory_contradictions WHERE id = " +
                         std::to_string(id));
  }
};

TEST_F(SweepTest, ClosesGoneAndNoiseEntriesOnceAndLeavesTheRest) {
  for (const char* id : {"imp", "nat", "imp2", "nat2", "imp3"}) chunk(id);
  chunk("scanned", "scan:/home/a/notes.md");
  entry(1, "imp", "nat", "The vendor is Acme", "The vendor is Globex");          // stays
  entry(2, "gone", "nat", "[RUN] vendor is Acme", "The vendor is Globex");      // gone and noise: counted once
  entry(3, "imp", "gone", "The vendor is Acme", "The vendor is Globex");        // native side gone
  entry(4, "imp2", "nat2", "The vendor is Acme", "## Run log of tuesday");       // run log, native side
  entry(5, "imp3", "nat2", "MARK123 probe", "The vendor is Globex");             // test marker
  entry(6, "scanned", "nat", "The vendor is Acme", "The vendor is Globex");      // scanned document
  entry(7, "gone2", "nat", "[RUN] vendor", "x", "kept_native");                   // not open: untouched
  entry(8, "imp", "nat2", "The vendor is Acme", "The vendor is Initech", "candidate");

  auto swept = contradictions_sweep_open(*db_);
  ASSERT_TRUE(swept) << swept.error().message();
  EXPECT_EQ(*swept, 5);
  EXPECT_EQ(status(1), "open|-");
  for (int id : {2, 3, 4, 5, 6}) {
    // The "2" after the bar is the first digit of the current year, enough to show that a close
    // time was set without depending on the clock.
    EXPECT_TRUE(status(id).starts_with("no_conflict|2")) << id << " " << status(id);
  }
  EXPECT_EQ(status(7), "kept_native|2020-01-01 00:00:00");
  EXPECT_EQ(status(8), "candidate|-");

  // A second sweep finds nothing more.
  swept = contradictions_sweep_open(*db_);
  ASSERT_TRUE(swept);
  EXPECT_EQ(*swept, 0);
}

TEST_F(SweepTest, MakesTheQueueWhenItIsMissing) {
  exec(*db_, "DROP TABLE memory_contradictions");
  auto swept = contradictions_sweep_open(*db_);
  ASSERT_TRUE(swept) << swept.error().message();
  EXPECT_EQ(*swept, 0);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_contradictions"), "0");
}

}  // namespace
}  // namespace orv::memory::contradictions
