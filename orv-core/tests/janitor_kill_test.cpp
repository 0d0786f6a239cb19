// A janitor run killed with SIGKILL at seeded random points: memory.db
// still passes its integrity check, every note is wholly as written or
// wholly dated, the dead run's lock holds the next run off until it is
// stale, and then the next run completes the work.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/database.h"
#include "memory_janitor/lock.h"
#include "memory_janitor/state.h"
#include "support/kill_child.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using orv::testing::copy_db;

constexpr int kNotes = 1500;
constexpr int kKills = 10;

class JanitorKill : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "project";
    fs::create_directories(root_ / ".orv");
    fs::create_directories(tmp_.path() / "ws" / "memory");
    // The child inherits these: its daily-log step looks only at the test's
    // folder, and half the notes stand over the ceiling.
    env_.set("ORV_MEMORY_ROOT", (tmp_.path() / "ws").c_str());
    env_.set("ORV_PROJECT_PATH", nullptr);
    env_.set("ORV_JANITOR_DRY_RUN", nullptr);
    env_.set("ORV_MEMORY_CHUNK_CAP", std::to_string(kNotes / 2).c_str());
    env_.set("ORV_TZ", "UTC");
    env_.set("ORT_DYLIB_PATH", nullptr);
    auto db = db::Database::new_memory(pristine().string());
    ASSERT_TRUE(db) << db.error().chain();
    testing::exec(**db, fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
        "INSERT INTO memory_chunks (id, path, text, hash, model, scope, created_at) "
        "SELECT 'note-' || i, 'memory/notes.md', 'note ' || i || ': met them yesterday, call back tomorrow', "
        "'h', 'm', CASE WHEN i % 3 = 0 THEN 'import:chatgpt' ELSE 'web' END, datetime('now', '-10 days') FROM n",
        kNotes));
    testing::exec(**db, "PRAGMA wal_checkpoint(TRUNCATE)");
  }

  fs::path pristine() const { return tmp_.path() / "pristine.db"; }
  fs::path work() const { return root_ / "memory.db"; }
  fs::path lock() const { return memory_janitor::lock_path(root_); }

  // A fresh copy of the notes and a state whose next run is live.
  void reset() {
    copy_db(pristine(), work());
    fs::remove(lock());
    memory_janitor::JanitorState live;
    live.dry_run_count = 1;
    ASSERT_TRUE(memory_janitor::write_state(root_, live));
  }
  Result<process::Child> start() { return testing::start_announced({ORV_JANITOR_CHILD_BIN, root_.string()}); }

  // integrity_check's answer, and how many notes are neither as written
  // nor dated whole (both phrases gone).
  void check(const std::string& err, bool all_dated) {
    auto db = db::Database::new_memory(work().string());
    ASSERT_TRUE(db) << db.error().chain();
    EXPECT_EQ(testing::one(**db, "PRAGMA integrity_check"), "ok") << err;
    EXPECT_EQ(testing::one(**db, "SELECT count(*) FROM memory_chunks WHERE NOT ("
                                 "text = 'note ' || substr(id, 6) || ': met them yesterday, call back tomorrow' OR "
                                 "text GLOB 'note ' || substr(id, 6) || ': met them [0-9][0-9][0-9][0-9]-[0-9][0-9]-"
                                 "[0-9][0-9], call back [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]')"),
              "0")
        << "a note half rewritten\n" << err;
    if (all_dated) {
      EXPECT_EQ(testing::one(**db, "SELECT count(*) FROM memory_chunks WHERE text LIKE '%yesterday%'"), "0");
    }
    EXPECT_EQ(testing::one(**db, "SELECT count(*) FROM memory_chunks"), std::to_string(kNotes));
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
  fs::path root_;
};

TEST_F(JanitorKill, AKilledRunLeavesMemoryWholeAndTheNextRunCompletesOnceTheLockIsStale) {
  ASSERT_NO_FATAL_FAILURE(reset());
  const auto whole = testing::run_to_end(start());
  ASSERT_TRUE(whole.out);
  EXPECT_EQ(*whole.out, fmt::format("fixed {}\n", kNotes));
  ASSERT_NO_FATAL_FAILURE(check("", true));
  EXPECT_FALSE(fs::exists(lock()));

  testing::KillDelays delays(whole.took, 20260214u);
  int refused_runs = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    ASSERT_NO_FATAL_FAILURE(reset());
    auto child = start();
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    auto killed = delays.kill(*child, &err);
    ASSERT_TRUE(killed) << killed.error().chain();
    ASSERT_NO_FATAL_FAILURE(check(err, !*killed));

    if (*killed && fs::exists(lock())) {
      // The dead run's lock, fresh: the next run is refused and changes nothing.
      auto refused = start();
      ASSERT_TRUE(refused) << refused.error().chain();
      auto out = refused->wait_with_output();
      ASSERT_TRUE(out) << out.error().chain();
      EXPECT_FALSE(out->status.success());
      EXPECT_NE(out->err.find("janitor lock held — mtime age"), std::string::npos) << out->err;
      ++refused_runs;
      // Stale at 600 seconds.
      fs::last_write_time(lock(), fs::file_time_type::clock::now() - std::chrono::seconds(600));
    }
    const auto next = testing::run_to_end(start());
    ASSERT_TRUE(next.out);
    ASSERT_NO_FATAL_FAILURE(check(err, true));
    EXPECT_FALSE(fs::exists(lock()));
    if (HasFailure()) break;
  }
  // The delays span a whole run, so most kills cut one.
  EXPECT_GE(delays.interrupted(), 4);
  EXPECT_GE(refused_runs, 1);
}

}  // namespace
}  // namespace orv
