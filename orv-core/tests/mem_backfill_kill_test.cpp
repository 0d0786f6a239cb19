// `mem backfill-tags --apply` killed with SIGKILL at seeded random points.
// The backfill drops the full-text update trigger while it writes the tags;
// after every cut the trigger must be there (checked on the file as the
// kill left it, before anything opens it through the schema, which would lay
// the trigger again), the full-text index must match memory_chunks, later
// text changes must still reach the index, and the tags must be all written
// or none. A rerun then tags everything.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "cli/mem/backfill.h"
#include "db/database.h"
#include "support/kill_child.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::copy_db;
using testing::exec;
using testing::one;

constexpr int kChunks = 6000;
constexpr int kKills = 24;

class BackfillTagsKill : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_memory(pristine_db().string());
    ASSERT_TRUE(db) << db.error().chain();
    // Every other chunk leads with a tag; none has one stored.
    exec(**db, fmt::format(
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                   "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
                   "SELECT printf('c%05d', i), printf('memory/f%03d.md', i % 200), i, i, "
                   "CASE WHEN i % 2 = 0 THEN printf('- [DECISION] fact number %d', i) "
                   "ELSE printf('plain note %d', i) END, 'h', 'm' FROM n",
                   kChunks - 1));
  }

  fs::path pristine_db() const { return tmp_.path() / "pristine.db"; }
  fs::path work_db() const { return tmp_.path() / "memory.db"; }

  // A forked child that opens memory.db, says "start" and runs the backfill.
  pid_t start() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto db = db::Database::new_memory(work_db().string());
      if (!db) ::_exit(4);
      (void)!::write(fds[1], "start\n", 6);
      std::ostringstream out;
      const auto done = cli::mem::backfill_tags(**db, true, out);
      ::_exit(done ? 0 : 3);
    }
    ::close(fds[1]);
    char buf[6];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 6);
    ::close(fds[0]);
    return pid;
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  // The file as the cut left it: answers the number of tagged chunks.
  std::int64_t expect_sound() {
    auto db = testing::open_core(work_db());
    EXPECT_EQ(one(*db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(*db,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = "
                  "'memory_chunks_au'"),
              "1");
    exec(*db, "INSERT INTO memory_fts(memory_fts, rank) VALUES ('integrity-check', 1)");
    // A text change after the cut still reaches the index.
    exec(*db, "UPDATE memory_chunks SET text = 'the quokka moved' WHERE id = 'c00001'");
    EXPECT_EQ(one(*db, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'quokka'"), "1");
    exec(*db, "INSERT INTO memory_fts(memory_fts, rank) VALUES ('integrity-check', 1)");
    return std::stoll(one(*db, "SELECT count(*) FROM memory_chunks WHERE chunk_tag IS NOT NULL"));
  }

  testing::TempDir tmp_;
};

TEST_F(BackfillTagsKill, ACutLeavesTheUpdateTriggerAndTheIndexWholeAndTheTagsAllOrNone) {
  copy_db(pristine_db(), work_db());
  // Timed from the child's start signal, as the kills below are.
  const pid_t first = start();
  const auto t0 = std::chrono::steady_clock::now();
  const int uncut = wait_for(first);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(uncut) && WEXITSTATUS(uncut) == 0) << uncut;
  ASSERT_EQ(expect_sound(), kChunks / 2);

  testing::KillDelays delays(took, 20260611u);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    copy_db(pristine_db(), work_db());
    const pid_t pid = start();
    std::this_thread::sleep_for(delays.draw());
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    delays.record(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::int64_t tagged = expect_sound();
    EXPECT_TRUE(tagged == 0 || tagged == kChunks / 2) << tagged << " chunks tagged";

    // A rerun finishes the work.
    const int rerun = wait_for(start());
    ASSERT_TRUE(WIFEXITED(rerun) && WEXITSTATUS(rerun) == 0) << rerun;
    EXPECT_EQ(expect_sound(), kChunks / 2);
    if (HasFailure()) break;
  }
  // The delays span a pass as long as the ones seen, so most kills cut one.
  EXPECT_GE(delays.interrupted(), kKills / 2);
}

}  // namespace
}  // namespace orv
