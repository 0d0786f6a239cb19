// The one-time move of memory rows from a real core file into a real
// memory.db: what is copied, what is kept, what is counted, and the marker.
#include "daemon/memory_move.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using orv::testing::one;
using orv::testing::read_file;
using orv::testing::TempDir;
using orv::testing::texts;

// The old core file's memory tables, as loose as an old file may hold them.
void make_core(const fs::path& path, std::string_view rows) {
  // A failed ASSERT leaves only this helper; the calling test carries on and fails at its own
  // checks.
  auto c = sqlite::Connection::open(path.string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch(
      "CREATE TABLE memory_chunks (id TEXT, path TEXT, start_line INT, end_line INT, text TEXT,"
      " hash TEXT, model TEXT, archived INTEGER);"
      "CREATE TABLE memory_embeddings (chunk_id TEXT, embedding BLOB, model TEXT);"
      "CREATE TABLE memory_cache (presence_key TEXT, memories_json TEXT, expires_at TEXT);" +
      std::string(rows)));
}

// Two rows for each table. c1 has line numbers and is not archived, while c2 has NULL line numbers
// and is archived, so both forms of the optional columns pass through the copy.
constexpr std::string_view kRows =
    "INSERT INTO memory_chunks VALUES ('c1', 'MEMORY.md', 1, 3, 'old text', 'h1', 'm', 0);"
    "INSERT INTO memory_chunks VALUES ('c2', 'notes.md', NULL, NULL, 'second', 'h2', 'm', 1);"
    "INSERT INTO memory_embeddings VALUES ('c1', x'0000803f', 'm');"
    "INSERT INTO memory_embeddings VALUES ('c2', x'00000040', 'm');"
    "INSERT INTO memory_cache VALUES ('k1', '[]', '2030-01-01 00:00:00');"
    "INSERT INTO memory_cache VALUES ('k2', '[1]', '2030-01-01 00:00:00');";

// A project root with an open memory.db and, until a test calls make_core, no core file. The
// folder is declared before the database so that it is destroyed after it.
struct Project {
  TempDir dir;
  db::DatabasePtr memory;
  Project() {
    auto m = db::Database::new_memory((dir.path() / "memory.db").string());
    EXPECT_TRUE(m) << m.error().chain();
    memory = *m;
  }
  fs::path core() const { return dir.path() / "orv-core.db"; }
  fs::path marker() const { return dir.path() / ".orv" / ".memory_migrated"; }
  // Runs the start-up step and returns what it wrote to standard error, which is the only report
  // the step gives. An empty string means that it neither tried a copy nor had anything to warn
  // about.
  std::string moved() {
    ::testing::internal::CaptureStderr();
    move_memory_rows_once(dir.path(), *memory);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(MemoryMove, CopiesEveryTableOnceAndLeavesTheMarker) {
  Project p;
  make_core(p.core(), kRows);
  EXPECT_EQ(p.moved(),
            "[qo daemon] migrating memory data from orv-core.db → memory.db...\n"
            "[qo daemon] migrated 2 chunks, 2 embeddings, 2 cache entries\n"
            "[qo daemon] memory migration complete\n");
  // The '-' stands for NULL, so this also shows that c2's missing line numbers did not turn into
  // 0.
  EXPECT_EQ(texts(*p.memory,
                  "SELECT id || '|' || path || '|' || ifnull(start_line, '-') || '|' || "
                  "ifnull(end_line, '-') || '|' || text || '|' || archived FROM memory_chunks "
                  "ORDER BY id"),
            (std::vector<std::string>{"c1|MEMORY.md|1|3|old text|0", "c2|notes.md|-|-|second|1"}));
  // hex() prints capitals, hence 0000803F for the bytes inserted as 0000803f.
  EXPECT_EQ(one(*p.memory, "SELECT hex(embedding) FROM memory_embeddings WHERE chunk_id = 'c1'"),
            "0000803F");
  EXPECT_EQ(one(*p.memory, "SELECT count(*) FROM memory_cache"), "2");
  EXPECT_EQ(read_file(p.marker()), "migrated");

  // The marker stops a second start, even with new rows in the core file.
  auto c = sqlite::Connection::open(p.core().string(), sqlite::kReadWrite);
  ASSERT_TRUE(c->execute_batch(
      "INSERT INTO memory_chunks VALUES ('c3', 'x.md', 1, 1, 'new', 'h3', 'm', 0)"));
  // The marker returns before any logging, so the output is empty and c3 stays behind.
  EXPECT_EQ(p.moved(), "");
  EXPECT_EQ(one(*p.memory, "SELECT count(*) FROM memory_chunks"), "2");

  // Without the marker the next start tries again; present rows are skipped.
  fs::remove(p.marker());
  // c1 and c2 are present and ignored, so only c3 counts as a chunk, and both embeddings are
  // ignored too. The cache figure is rows read, so it is still 2 although nothing was added.
  EXPECT_NE(p.moved().find("migrated 1 chunks, 0 embeddings, 2 cache entries"), std::string::npos);
}

TEST(MemoryMove, RowsAlreadyInMemoryDbWinAndAreNotCounted) {
  Project p;
  make_core(p.core(), kRows);
  // Seeded before the move with the same keys as c1 and k1 but other contents, so an overwrite
  // would show in the values read back below.
  testing::exec(*p.memory,
                "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
                "VALUES ('c1', 'MEMORY.md', 1, 3, 'newer text', 'hx', 'm');"
                "INSERT INTO memory_cache VALUES ('k1', '[\"mine\"]', '2031-01-01 00:00:00');");
  const auto log = p.moved();
  // Of the chunks only c2 is new, which gives 1. The cache says 2 although only k2 went in,
  // because its figure counts rows read.
  EXPECT_NE(log.find("migrated 1 chunks, 2 embeddings, 2 cache entries"), std::string::npos) << log;
  EXPECT_EQ(one(*p.memory, "SELECT text FROM memory_chunks WHERE id = 'c1'"), "newer text");
  EXPECT_EQ(one(*p.memory, "SELECT memories_json FROM memory_cache WHERE presence_key = 'k1'"),
            "[\"mine\"]");
}

TEST(MemoryMove, AnUnreadableTableIsSkippedAndTheOthersCopied) {
  Project p;
  // Two ways for a table to be unreadable: the NULL model fails the embeddings while their rows
  // are read, and the dropped cache table fails before there is a row. The two good embeddings are
  // given up along with the bad one, hence 0 and not 2.
  make_core(p.core(), std::string(kRows) +
                          "INSERT INTO memory_embeddings VALUES ('c2', x'00', NULL);"
                          "DROP TABLE memory_cache;");
  const auto log = p.moved();
  EXPECT_NE(log.find("migrated 2 chunks, 0 embeddings, 0 cache entries"), std::string::npos) << log;
  // Unreadable tables are not an error of the whole move, so it ends with the completion line and
  // not the warning.
  EXPECT_NE(log.find("memory migration complete"), std::string::npos);
  EXPECT_EQ(one(*p.memory, "SELECT count(*) FROM memory_embeddings"), "0");

  // A text column holding NULL fails the chunk read the same way.
  Project q;
  // The bad row is inserted after c1 and c2, yet neither of them is copied: one unreadable row
  // gives up the whole table.
  make_core(q.core(), std::string(kRows) +
                          "INSERT INTO memory_chunks VALUES ('c9', 'p', 1, 1, NULL, 'h', 'm', 0);");
  EXPECT_NE(q.moved().find("migrated 0 chunks, "), std::string::npos);
  EXPECT_EQ(one(*q.memory, "SELECT count(*) FROM memory_chunks"), "0");
}

// A writer holding the old core file (rollback journal, exclusive lock) for
// a moment is waited for: the copy is tried once per project, so a read
// given up at once would lose the rows for good.
TEST(MemoryMove, WaitsForAWriterThatHoldsTheCoreFileBriefly) {
  Project p;
  make_core(p.core(), kRows);
  auto writer = sqlite::Connection::open(p.core().string(), sqlite::kReadWrite);
  ASSERT_TRUE(writer);
  // The exclusive lock is in place before the move starts, so its first read is sure to meet it.
  ASSERT_TRUE(writer->execute_batch("BEGIN EXCLUSIVE"));
  // The commit needs a thread of its own because moved() keeps this one busy until the lock is
  // gone.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)writer->execute_batch("COMMIT");
  });
  const std::string said = p.moved();
  // Joined before the checks: the thread uses `writer` by reference, and destroying a std::thread
  // that is still joinable ends the program.
  release.join();
  // The counts are what matter here. Reads that gave up on the lock would still end in a completed
  // move, but with zeros in this line.
  EXPECT_NE(said.find("[qo daemon] migrated 2 chunks, 2 embeddings, 2 cache entries\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(one(*p.memory, "SELECT count(*) FROM memory_chunks"), "2");
}

TEST(MemoryMove, TheCoreFileIsReadOnlyAndUnchanged) {
  Project p;
  make_core(p.core(), kRows);
  // The whole file is compared byte for byte, so any write to it would show, not just a changed
  // row.
  const auto before = read_file(p.core());
  (void)p.moved();
  EXPECT_EQ(read_file(p.core()), before);
  // A write-ahead log beside the core file would mean that the move had opened it as a writer
  // does.
  EXPECT_FALSE(fs::exists(p.dir.path() / "orv-core.db-wal"));
}

TEST(MemoryMove, NoCoreFileOrAnUnopenableOneStillLeavesTheMarker) {
  {
    Project p;
    // With no core file there is not even a "migrating" line.
    EXPECT_EQ(p.moved(), "");
    EXPECT_EQ(read_file(p.marker()), "migrated");
    // The folder did not exist before, so these are the permissions the move itself gave it: 0700.
    EXPECT_EQ(fs::status(p.dir.path() / ".orv").permissions() & fs::perms::all,
              fs::perms::owner_all);
  }
  {
    Project p;
    // A folder passes the exists() check, so the copy is attempted and fails when the database is
    // opened. That is the one failure that produces the warning line.
    fs::create_directory(p.core());  // exists, but is no database
    const auto log = p.moved();
    EXPECT_NE(log.find("[qo daemon] memory migration warning: "), std::string::npos) << log;
    EXPECT_EQ(log.find("memory migration complete"), std::string::npos);
    // The marker is there after the failure too, so the next start will not try again.
    EXPECT_TRUE(fs::exists(p.marker()));
  }
}

}  // namespace
}  // namespace orv::daemon
