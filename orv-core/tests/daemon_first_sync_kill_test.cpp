// The daemon killed with SIGKILL at seeded random points of its first sync
// over a memory folder: whatever the kill cut, the next start takes the sync
// up again, and once that ends memory.db holds what a clean first sync of
// the same folder holds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_harness.h"
#include "support/kill_child.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::DaemonProcess;
using testing::TempDir;

// A few hundred small notes: long enough a sync in the sanitised build
// (about a second) that a kill lands inside it.
void write_notes(const fs::path& root) {
  const fs::path folder = root / ".orv/workspace/memory";
  for (int i = 0; i < 160; ++i) {
    const fs::path file =
        folder / ("topic" + std::to_string(i % 4)) / ("note-" + std::to_string(i) + ".md");
    fs::create_directories(file.parent_path());
    std::ofstream f(file);
    f << "# Note " << i << "\n\n";
    for (int j = 0; j < 5; ++j)
      f << "## Part " << j << "\n\nPart " << j << " of note " << i
        << " tells of the heron and topic" << (i % 23) << ".\n\n";
  }
}

// What a sync leaves in memory.db: every chunk and every file watermark.
std::vector<std::string> index_of(const fs::path& root) {
  auto db = testing::open_core(root / "memory.db");
  auto rows = testing::texts(
      *db,
      "SELECT id || '|' || path || '|' || start_line || '|' || end_line || '|' || hash || '|' || "
      "text FROM memory_chunks ORDER BY id");
  for (auto& file :
       testing::texts(*db, "SELECT path || '|' || content_hash FROM memory_files ORDER BY path"))
    rows.push_back("file " + file);
  return rows;
}

void remove_memory_db(const fs::path& root) {
  for (const char* name : {"memory.db", "memory.db-wal", "memory.db-shm"}) fs::remove(root / name);
}

std::vector<std::pair<std::string, std::optional<std::string>>> quiet_env() {
  return {{"ORT_DYLIB_PATH", std::nullopt}, {"DEBUG", std::nullopt}};
}

// Whether the daemon's `status` says no first sync runs; nothing while it
// does not answer.
std::optional<bool> sync_idle(const fs::path& root) {
  auto reply = testing::exchange_raw(root / ".orv/daemon.sock", "{\"cmd\":\"status\"}\n", 10s);
  if (!reply || reply->empty()) return std::nullopt;
  auto parsed = json::parse(*reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.value("ok", false)) return std::nullopt;
  return !parsed["data"].value("syncing", true);
}

// Starts the daemon and waits until its first sync, if one runs, has
// ended; then kills it. Fails the test when it never gets there.
void run_until_synced(const fs::path& root) {
  DaemonProcess d(root, {"daemon", "start"}, quiet_env());
  ASSERT_TRUE(d.started());
  const bool idle = testing::wait_until(
      [&] { return sync_idle(root).value_or(false) || d.wait_exit(0ms).has_value(); }, 120s);
  ASSERT_TRUE(idle && !d.wait_exit(0ms)) << d.stderr_text();
  d.signal(SIGKILL);
  d.wait_exit();
}

constexpr char kSyncStarts[] = "initial workspace sync";
constexpr char kSyncEnds[] = "[qo daemon] initial sync complete:";

// Waits until the started daemon begins a first sync: false when it answers
// as not syncing without having begun one.
bool sync_began(DaemonProcess& d, const fs::path& root) {
  auto began = [&] { return d.stderr_text().find(kSyncStarts) != std::string::npos; };
  testing::wait_until(
      [&] { return began() || sync_idle(root).value_or(false) || d.wait_exit(0ms).has_value(); },
      60s);
  return began();
}

TEST(DaemonFirstSyncKill, ARestartAfterAnyKillEndsWithTheIndexOfACleanSync) {
  TempDir clean;
  write_notes(clean.path());
  Clock::duration span{};
  {
    DaemonProcess d(clean.path(), {"daemon", "start"}, quiet_env());
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.wait_stderr(kSyncStarts, 60s)) << d.stderr_text();
    const auto began = Clock::now();
    ASSERT_TRUE(d.wait_stderr(kSyncEnds, 120s)) << d.stderr_text();
    span = Clock::now() - began;
    ASSERT_TRUE(testing::wait_until([&] { return sync_idle(clean.path()).value_or(false); }, 30s));
  }
  const auto expected = index_of(clean.path());
  ASSERT_GT(expected.size(), 900u);

  TempDir dir;
  write_notes(dir.path());
  testing::KillDelays delays(span, 20261228);
  int kills = 0;
  // Each round starts from an empty memory.db and kills up to three starts
  // in a row (the later ones cut the resumed sync), then lets a start end it.
  while (kills < 30) {
    SCOPED_TRACE("kill " + std::to_string(kills));
    remove_memory_db(dir.path());
    for (int in_round = 0; in_round < 3 && kills < 30; ++in_round) {
      DaemonProcess d(dir.path(), {"daemon", "start"}, quiet_env());
      ASSERT_TRUE(d.started());
      // The kill before cut the sync, so this start should take it up;
      // when it does not, the comparison below shows what is missing.
      if (!sync_began(d, dir.path())) {
        ASSERT_NE(in_round, 0) << d.stderr_text();
        break;
      }
      std::this_thread::sleep_for(delays.draw());
      d.signal(SIGKILL);
      ASSERT_TRUE(d.wait_exit().has_value());
      ++kills;
      const bool cut = d.stderr_text().find(kSyncEnds) == std::string::npos;
      delays.record(cut);
      if (!cut) break;
    }
    run_until_synced(dir.path());
    if (HasFailure()) break;
    const auto index = index_of(dir.path());
    ASSERT_EQ(index.size(), expected.size()) << "chunks and watermarks after the restart";
    ASSERT_EQ(index, expected);
  }
  // The delays span a sync as long as the ones seen, so most kills cut one.
  EXPECT_GE(delays.interrupted(), 10);
}

}  // namespace
}  // namespace orv
