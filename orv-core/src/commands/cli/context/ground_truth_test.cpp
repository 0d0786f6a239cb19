// The ground-truth collection against real files and a real socket: both
// databases reach the builder read-only and come out byte for byte as they
// were, missing ones are not created, and the daemon flag follows a real
// listener.
#include "cli/context/ground_truth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::cli::context {
namespace {

namespace fs = std::filesystem;

// What the builder was handed, and what it read through each connection.
struct Seen {
  int calls = 0;
  fs::path root;
  std::optional<std::string> memory_row;
  std::optional<std::string> core_row;
  bool memory_write_refused = false;
  bool core_write_refused = false;
  bool daemon_alive = false;
  TruthRequest request;
};

bool write_refused(db::Database& db) {
  return !db.with(
      [](db::Connection& c) { return c.execute_batch("INSERT INTO t VALUES ('written')"); });
}

SnapshotBuilder recording(Seen& seen) {
  return [&seen](const fs::path& root, db::Database* memory, db::Database* core, bool alive,
                 const TruthRequest& request) {
    ++seen.calls;
    seen.root = root;
    if (memory) {
      seen.memory_row = orv::testing::one(*memory, "SELECT v FROM t");
      seen.memory_write_refused = write_refused(*memory);
    }
    if (core) {
      seen.core_row = orv::testing::one(*core, "SELECT v FROM t");
      seen.core_write_refused = write_refused(*core);
    }
    seen.daemon_alive = alive;
    seen.request = request;
    return nlohmann::json{{"block", "facts here"}, {"facts", {{"n", 1}}}};
  };
}

// A database in WAL mode with one row, closed again (its -wal and -shm gone).
void seed(const fs::path& path, const char* value) {
  auto db = orv::testing::open_core(path);
  orv::testing::exec(
      *db, std::string("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('") + value + "');");
}

std::string bytes(const fs::path& path) { return orv::testing::read_file(path); }

TEST(ContextTruth, OpensBothFilesReadOnlyAndLeavesTheirBytesAlone) {
  orv::testing::TempDir dir;
  seed(dir.path() / "memory.db", "mem");
  seed(dir.path() / "orv-core.db", "core");
  const std::string memory_before = bytes(dir.path() / "memory.db");
  const std::string core_before = bytes(dir.path() / "orv-core.db");
  ASSERT_EQ(dir.listing(), (std::vector<std::string>{"memory.db", "orv-core.db"}));

  Seen seen;
  const TruthRequest request{
      .cwd = "/w", .project = "p-1", .project_root = "/r", .project_name = "P"};
  const nlohmann::json snapshot = context_truth(dir.path(), request, recording(seen));

  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.root, dir.path());
  EXPECT_EQ(seen.memory_row, "mem");
  EXPECT_EQ(seen.core_row, "core");
  EXPECT_TRUE(seen.memory_write_refused);
  EXPECT_TRUE(seen.core_write_refused);
  EXPECT_FALSE(seen.daemon_alive);
  EXPECT_EQ(seen.request.cwd, "/w");
  EXPECT_EQ(seen.request.project, "p-1");
  EXPECT_EQ(seen.request.project_root, "/r");
  EXPECT_EQ(seen.request.project_name, "P");
  EXPECT_EQ(snapshot, (nlohmann::json{{"block", "facts here"}, {"facts", {{"n", 1}}}}));

  EXPECT_EQ(bytes(dir.path() / "memory.db"), memory_before);
  EXPECT_EQ(bytes(dir.path() / "orv-core.db"), core_before);
  // A read-only (not immutable) open of a WAL file that nobody holds leaves
  // SQLite's own index and an empty log beside it, nothing else.
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"memory.db", "memory.db-shm", "memory.db-wal", "orv-core.db",
                                      "orv-core.db-shm", "orv-core.db-wal"}));
  EXPECT_EQ(fs::file_size(dir.path() / "memory.db-wal"), 0u);
  EXPECT_EQ(fs::file_size(dir.path() / "orv-core.db-wal"), 0u);
}

// While a writer holds the file (the daemon, say), the collection reads its
// latest commit from the log, creates no file, and changes neither the file
// nor the log (the shared index is where readers mark their place).
TEST(ContextTruth, ReadsALiveWritersLatestCommitWithoutTouchingAFile) {
  orv::testing::TempDir dir;
  auto writer = orv::testing::open_core(dir.path() / "memory.db");
  orv::testing::exec(
      *writer,
      "PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('old');");
  orv::testing::exec(*writer, "UPDATE t SET v = 'newest'");
  const std::vector<std::string> listing = dir.listing();
  ASSERT_EQ(listing, (std::vector<std::string>{"memory.db", "memory.db-shm", "memory.db-wal"}));
  const std::string file_before = bytes(dir.path() / "memory.db");
  const std::string log_before = bytes(dir.path() / "memory.db-wal");
  ASSERT_FALSE(log_before.empty());

  Seen seen;
  context_truth(dir.path(), {}, recording(seen));
  EXPECT_EQ(seen.memory_row, "newest");
  EXPECT_TRUE(seen.memory_write_refused);
  EXPECT_EQ(seen.core_row, std::nullopt);
  EXPECT_EQ(dir.listing(), listing);
  EXPECT_EQ(bytes(dir.path() / "memory.db"), file_before);
  EXPECT_EQ(bytes(dir.path() / "memory.db-wal"), log_before);
}

TEST(ContextTruth, MissingOrUnopenableFilesAreLeftOutAndNotCreated) {
  orv::testing::TempDir dir;
  dir.write("notes.txt", "x");
  Seen seen;
  context_truth(dir.path(), {}, recording(seen));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.memory_row, std::nullopt);
  EXPECT_EQ(seen.core_row, std::nullopt);
  EXPECT_EQ(seen.request.cwd, std::nullopt);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"notes.txt"});

  // Only one of the two present; a folder where the other should be opens
  // as nothing and stays an empty folder.
  seed(dir.path() / "orv-core.db", "core");
  fs::create_directory(dir.path() / "memory.db");
  Seen partial;
  context_truth(dir.path(), {}, recording(partial));
  EXPECT_EQ(partial.memory_row, std::nullopt);
  EXPECT_EQ(partial.core_row, "core");
  EXPECT_TRUE(fs::is_directory(dir.path() / "memory.db"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "memory.db"));
}

TEST(ContextTruth, DaemonFlagFollowsARealListener) {
  orv::testing::TempDir dir;
  fs::create_directory(dir.path() / ".orv");
  const fs::path socket = dir.path() / ".orv" / "daemon.sock";
  {
    orv::testing::UnixListener listener(socket, 4, [](int fd) { ::close(fd); });
    Seen seen;
    context_truth(dir.path(), {}, recording(seen));
    EXPECT_TRUE(seen.daemon_alive);
  }
  // The listener is gone; its socket file stays behind.
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
  Seen stale;
  context_truth(dir.path(), {}, recording(stale));
  EXPECT_FALSE(stale.daemon_alive);
  EXPECT_EQ(stale.calls, 1);
}

}  // namespace
}  // namespace orv::cli::context
