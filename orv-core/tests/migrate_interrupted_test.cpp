// `orv-core migrate` killed at random points: whatever a kill leaves, the
// next `migrate` finishes the file to the schema of a run that was never
// interrupted, and SQLite finds it whole. Starting from nothing and from
// files an older build left at versions 30, 52, 90 and 98; and the file a
// run killed right after its last migration leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKillsPerStart = 30;
constexpr unsigned kSeed = 20240611;

RunOptions in(const fs::path& dir) { return in_project(dir); }

fs::path core_file(const fs::path& dir) { return dir / "orv-core.db"; }

// A core file as an older build left it: the base schema and the runner up
// to `version`, closed (so checkpointed into the one file).
void build_until(const fs::path& file, int version) {
  auto db = open_core(file);
  migrate_until(*db, version);
}

void copy_start(const std::optional<fs::path>& start, const fs::path& dir) {
  if (start) fs::copy_file(*start, core_file(dir));
}

// What the file holds once a migrate has ended: its schema dump, or the
// integrity check's complaint in its place.
std::vector<std::string> finished_schema(const fs::path& dir) {
  auto db = open_core(core_file(dir));
  const std::string integrity = one(*db, "PRAGMA integrity_check");
  if (integrity != "ok") return {"integrity_check: " + integrity};
  return schema(*db);
}

// The first entry one sorted dump has and the other lacks.
std::string first_difference(const std::vector<std::string>& expected,
                             const std::vector<std::string>& got) {
  std::vector<std::string> missing, extra;
  std::ranges::set_difference(expected, got, std::back_inserter(missing));
  std::ranges::set_difference(got, expected, std::back_inserter(extra));
  if (!missing.empty())
    return std::to_string(missing.size()) + " missing, first " + missing.front();
  if (!extra.empty()) return std::to_string(extra.size()) + " extra, first " + extra.front();
  return "the same entries, counted differently";
}

struct Reference {
  std::vector<std::string> schema;
  Clock::duration took{};
};

// One run that nothing interrupts, timed.
Reference clean_run(const std::optional<fs::path>& start) {
  TempDir dir;
  copy_start(start, dir.path());
  const auto began = Clock::now();
  RunResult r = run_orv({"migrate"}, in(dir.path()));
  Reference ref{{}, Clock::now() - began};
  EXPECT_EQ(r.code, 0) << r.err;
  ref.schema = finished_schema(dir.path());
  return ref;
}

struct Attempt {
  bool killed = false;  // ended by the kill, not by itself
  std::string wrong;    // what went wrong afterwards; empty when nothing
};

// Starts migrate, kills it after `delay`, then migrates again and compares.
Attempt kill_then_finish(const std::optional<fs::path>& start, Clock::duration delay,
                         const std::vector<std::string>& expected) {
  TempDir dir;
  copy_start(start, dir.path());
  process::SpawnOptions spawn = orv_spawn_options({"migrate"}, in(dir.path()));
  spawn.out = process::Stdio::null;
  spawn.err = process::Stdio::null;
  auto child = process::spawn(spawn);
  if (!child) return {false, "spawn: " + child.error().chain()};
  std::this_thread::sleep_for(delay);
  (void)child->kill(SIGKILL);
  auto status = child->wait();
  if (!status) return {false, "wait: " + status.error().chain()};

  Attempt a;
  a.killed = status->signal == SIGKILL;
  if (!a.killed && status->code != 0) a.wrong = "the interrupted run failed by itself";
  RunResult next = run_orv({"migrate"}, in(dir.path()));
  if (next.code != 0) {
    a.wrong = "the next migrate failed: " + next.err;
    return a;
  }
  const std::vector<std::string> got = finished_schema(dir.path());
  if (got != expected)
    a.wrong = "the next migrate left another schema: " + first_difference(expected, got);
  return a;
}

// Kills at random points spread over one clean run's duration, on a few
// threads at once, until `kKillsPerStart` runs were really killed.
void kill_at_random_points(const std::optional<fs::path>& start, unsigned seed) {
  const Reference ref = clean_run(start);
  ASSERT_FALSE(ref.schema.empty());
  ASSERT_NE(ref.schema.front().rfind("integrity_check", 0), 0u) << ref.schema.front();

  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> pick(
      0, std::chrono::duration_cast<std::chrono::microseconds>(ref.took).count());
  constexpr int kMaxAttempts = 3 * kKillsPerStart;
  std::vector<Clock::duration> delays;
  for (int i = 0; i < kMaxAttempts; ++i) delays.push_back(std::chrono::microseconds(pick(rng)));

  std::atomic<int> next{0};
  std::atomic<int> kills{0};
  std::mutex mu;
  std::vector<std::string> wrong;
  auto worker = [&] {
    for (;;) {
      if (kills.load() >= kKillsPerStart) return;
      const int i = next.fetch_add(1);
      if (i >= kMaxAttempts) return;
      Attempt a = kill_then_finish(start, delays[i], ref.schema);
      if (a.killed) kills.fetch_add(1);
      if (!a.wrong.empty()) {
        std::lock_guard lock(mu);
        wrong.push_back(
            "seed " + std::to_string(seed) + ", attempt " + std::to_string(i) + ", kill after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(delays[i]).count()) +
            " ms: " + a.wrong);
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 3, 2u, 5u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  EXPECT_GE(kills.load(), kKillsPerStart);
  for (const auto& w : wrong) ADD_FAILURE() << w;
}

// One case per starting version (0: no file yet), so that each stays short
// and they run side by side.
class MigrateInterruptedFrom : public ::testing::TestWithParam<int> {};

TEST_P(MigrateInterruptedFrom, KilledAnywhereTheNextMigrateFinishesTheFile) {
  TempDir starts;
  const int version = GetParam();
  std::optional<fs::path> start;
  if (version > 0) {
    start = starts.path() / ("at-" + std::to_string(version) + ".db");
    build_until(*start, version);
  }
  kill_at_random_points(start, kSeed + static_cast<unsigned>(version));
}

INSTANTIATE_TEST_SUITE_P(Versions, MigrateInterruptedFrom, ::testing::Values(0, 30, 52, 90, 98),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "from_" + std::to_string(info.param);
                         });

// A run killed between the commit of migration 109 and the end of its schema
// steps: every migration recorded, no memory tables, no views.
TEST(MigrateInterrupted, AFileMigratedTo109WithoutItsLastStepsIsFinished) {
  const std::vector<std::string> fresh = clean_run(std::nullopt).schema;
  TempDir dir;
  build_until(core_file(dir.path()), 109);
  RunResult r = run_orv({"migrate"}, in(dir.path()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(finished_schema(dir.path()), fresh);

  auto db = open_core(core_file(dir.path()));
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), "3");
  EXPECT_EQ(
      one(*db, "SELECT COUNT(*) FROM pragma_table_info('memory_chunks') WHERE name = 'source_url'"),
      "1");
  EXPECT_EQ(
      one(*db,
          "SELECT COUNT(*) FROM pragma_table_info('memory_sources') WHERE name = 'source_url'"),
      "1");
}

}  // namespace
}  // namespace orv::testing
