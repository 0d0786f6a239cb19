// End-to-end opening of orv-core.db at start-up: a fresh project gets its
// core file in WAL mode, and a core file another writer holds past the
// limit ends the command with the time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "db/sqlite_names.h"
#include "support/core_db_files.h"
#include "support/orv_binary.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

RunOptions in(const TempDir& dir) { return in_project(dir.path()); }

// Bytes 18 and 19 of an SQLite header are 2 in WAL mode.
bool header_says_wal(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[20] = {};
  in.read(header, sizeof header);
  return in && header[18] == 2 && header[19] == 2;
}

TEST(DatabaseStartup, FreshProjectGetsItsCoreFileInWalMode) {
  TempDir dir;
  RunResult r = run_orv({"lenses", "list"}, in(dir));
  fs::path core = dir.path() / "orv-core.db";
  ASSERT_TRUE(fs::exists(core)) << r.err;
  EXPECT_TRUE(header_says_wal(core));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: lenses list is not available in this build\n");
  EXPECT_TRUE(r.out.empty());
}

TEST(DatabaseStartup, CoreFileHeldByAnotherWriterTimesOutAfterTenSeconds) {
  TempDir dir;
  fs::path core = dir.path() / "orv-core.db";
  // A file that needs the schema steps, held by a writer: the open waits its
  // full busy time on the lock twice (in its clean-up and again in its first
  // schema write), so its own answer comes only after the ten seconds.
  auto holder = db::Connection::open(core.string(), db::kReadWrite | db::kCreate);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute_batch("PRAGMA journal_mode = WAL;"
                                    "CREATE TABLE mcp_servers (id INTEGER PRIMARY KEY, name TEXT);"
                                    "CREATE TABLE server_credentials (server_id INTEGER);"
                                    "BEGIN IMMEDIATE; INSERT INTO mcp_servers (name) VALUES ('held');"));

  auto start = std::chrono::steady_clock::now();
  RunResult r = run_orv({"list"}, in(dir));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));

  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "[qo] Database::new() timed out after 10s — daemon may hold lock\n"
            "Error: Database::new() timed out\n");
  EXPECT_TRUE(r.out.empty());
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(14));
}

}  // namespace
}  // namespace orv::testing
