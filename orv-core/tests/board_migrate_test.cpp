// `orv-core board migrate` through the built binary: the first-run
// installer and its report forms, the options, the refusals, two runs at
// once, a failing script, rows that already pointed nowhere, and a run
// killed with SIGKILL at random points that the next run finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/kill_child.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

fs::path board_file(const fs::path& dir) { return dir / "board.db"; }

RunResult board(const fs::path& dir, Args args) {
  args.insert(args.begin(), "board");
  return run_orv(args, in_project(dir));
}

// A connection as the board's writers open one.
db::DatabasePtr open_board(const fs::path& dir, bool foreign_keys = true) {
  auto db = open_core(board_file(dir), foreign_keys);
  exec(*db, "PRAGMA trusted_schema = ON");
  return db;
}

// A project folder holding a migrated orv-core.db, copied into each test's
// folder so that the runs spend their time on board.db.
const fs::path& seeded_core() {
  static TempDir seed;
  static const bool made = [] {
    RunResult r = run_orv({"migrate"}, in_project(seed.path()));
    EXPECT_EQ(r.code, 0) << r.err;
    return true;
  }();
  (void)made;
  return seed.path();
}

class BoardMigrate : public ::testing::Test {
 protected:
  void SetUp() override { copy_db(seeded_core() / "orv-core.db", dir_.path() / "orv-core.db"); }
  const fs::path& dir() const { return dir_.path(); }
  std::string path_line() const { return "board.db: " + board_file(dir()).string() + "\n"; }
  TempDir dir_;
};

TEST_F(BoardMigrate, InitAppliesEveryScriptAndASecondRunNothing) {
  RunResult first = board(dir(), {"migrate", "--init"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, path_line() + "applied: 001\napplied: 002\napplied: 003\n"
                                     "schema_version: 003 (3 total applied)\n");
  EXPECT_EQ(first.err, "");

  RunResult again = board(dir(), {"migrate"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, path_line() + "schema_version: 003 (3 total applied)\n");

  RunResult json = board(dir(), {"migrate", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"board_db_path\": \"" + board_file(dir()).string() +
                          "\",\n  \"newly_applied\": [],\n  \"applied\": [\n    \"001\",\n"
                          "    \"002\",\n    \"003\"\n  ],\n  \"schema_version\": \"003\",\n"
                          "  \"dangling_rows\": 0\n}\n");
  EXPECT_EQ(one(*open_board(dir()), "SELECT COUNT(*) FROM schema_version"), "3");
}

// Each option on a file at a given version: what is printed and what the
// file holds afterwards.
TEST_F(BoardMigrate, TheOptionsBehaveOnTheirFiles) {
  struct Case {
    const char* what;
    Args start;  // the run that prepares the file; empty: no file
    Args args;
    std::string out_after_path;
    const char* versions_after;
  };
  const std::vector<Case> cases = {
      {"status on a file at 002", {"migrate", "--init", "--to", "002"}, {"migrate", "--status"},
       "schema_version: 002 (2 total applied)\n", "001,002"},
      {"to 002 on a fresh file", {}, {"migrate", "--init", "--to", "002"},
       "applied: 001\napplied: 002\nschema_version: 002 (2 total applied)\n", "001,002"},
      {"to 000 on a fresh file", {}, {"migrate", "--init", "--to", "000"},
       "schema_version: <none>\n", ""},
      {"to 1 on a fresh file", {}, {"migrate", "--init", "--to", "1"},
       "applied: 001\napplied: 002\napplied: 003\nschema_version: 003 (3 total applied)\n",
       "001,002,003"},
      {"status with init on a missing file", {}, {"migrate", "--status", "--init"},
       "schema_version: <none>\n", ""},
      {"to 003 after 002", {"migrate", "--init", "--to", "002"}, {"migrate", "--to", "003"},
       "applied: 003\nschema_version: 003 (3 total applied)\n", "001,002,003"},
  };
  for (const Case& c : cases) {
    TempDir d;
    copy_db(seeded_core() / "orv-core.db", d.path() / "orv-core.db");
    if (!c.start.empty()) {
      ASSERT_EQ(board(d.path(), c.start).code, 0) << c.what;
    }
    RunResult r = board(d.path(), c.args);
    ASSERT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "board.db: " + board_file(d.path()).string() + "\n" + c.out_after_path) << c.what;
    EXPECT_EQ(one(*open_board(d.path()), "SELECT ifnull(group_concat(version, ','), '') FROM "
                                         "(SELECT version FROM schema_version ORDER BY version)"),
              c.versions_after)
        << c.what;
  }
}

TEST_F(BoardMigrate, AMissingFileWithoutInitIsRefusedAndLeftMissing) {
  RunResult r = board(dir(), {"migrate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: board.db missing at " + board_file(dir()).string() +
                       "; pass --init to create\n");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    EXPECT_FALSE(fs::exists(board_file(dir()).string() + suffix)) << suffix;
}

TEST_F(BoardMigrate, TheEnvironmentNamesTheFile) {
  const fs::path elsewhere = dir() / "sub" / "tasks.db";
  fs::create_directories(elsewhere.parent_path());
  RunOptions o = in_project(dir());
  o.env.emplace_back("ORV_BOARD_DB", elsewhere.string());
  RunResult r = run_orv({"board", "migrate", "--init"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("board.db: " + elsewhere.string() + "\n")) << r.out;
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(board_file(dir())));
}

// The verbs of later issues answer with the not-available line, named by
// their whole path, and leave no board file.
// Two first runs started together both succeed, and each script is
// recorded once (a second 003 would fail on its own tasks_new).
TEST_F(BoardMigrate, TwoInitsAtOnceBothSucceed) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    TempDir d;
    copy_db(seeded_core() / "orv-core.db", d.path() / "orv-core.db");
    std::vector<process::Child> children;
    for (int i = 0; i < 2; ++i) {
      auto child = process::spawn(orv_spawn_options({"board", "migrate", "--init"}, in_project(d.path())));
      ASSERT_TRUE(child) << child.error().chain();
      children.push_back(std::move(*child));
    }
    std::size_t applied_lines = 0;
    for (auto& child : children) {
      auto done = child.wait_with_output();
      ASSERT_TRUE(done) << done.error().chain();
      EXPECT_EQ(done->status.code, 0) << "round " << round << ": " << done->err;
      EXPECT_TRUE(done->out.ends_with("schema_version: 003 (3 total applied)\n")) << done->out;
      for (std::size_t at = 0; (at = done->out.find("applied: 0", at)) != std::string::npos; ++at)
        ++applied_lines;
    }
    EXPECT_EQ(applied_lines, 3u) << "round " << round;
    EXPECT_EQ(texts(*open_board(d.path()),
                    "SELECT version || '=' || COUNT(*) FROM schema_version GROUP BY version ORDER BY version"),
              (std::vector<std::string>{"001=1", "002=1", "003=1"}));
  }
}

TEST_F(BoardMigrate, RowsThatAlreadyPointedNowhereAreReportedAndKept) {
  ASSERT_EQ(board(dir(), {"migrate", "--init", "--to", "002"}).code, 0);
  exec(*open_board(dir(), false),
       "INSERT INTO task_runs (id, task_id, attempt_no) VALUES ('r_1', 't_gone', 1), ('r_2', 't_gone', 2)");
  RunResult r = board(dir(), {"migrate", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "[board.migrate] 2 row(s) point at a row that no longer exists (first table: "
            "task_runs). They were there before this run and were left as they are.\n");
  EXPECT_NE(r.out.find("\"newly_applied\": [\n    \"003\"\n  ]"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\"dangling_rows\": 2\n}\n")) << r.out;
  EXPECT_EQ(one(*open_board(dir()), "SELECT COUNT(*) FROM task_runs"), "2");
}

// Script 003 failing (its tasks_new is already there): 001 and 002 stay,
// 003 leaves no row and no change, and the tasks are untouched.
TEST_F(BoardMigrate, AFailingScriptLeavesTheFileAtTheLastVersion) {
  ASSERT_EQ(board(dir(), {"migrate", "--init", "--to", "002"}).code, 0);
  exec(*open_board(dir()),
       "INSERT INTO tasks (id, title) VALUES ('t_1', 'kept');"
       "CREATE TABLE tasks_new (x)");
  const auto before = schema(*open_board(dir()));
  RunResult r = board(dir(), {"migrate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: apply migration 003: table tasks_new already exists\n");
  auto db = open_board(dir());
  EXPECT_EQ(texts(*db, "SELECT version FROM schema_version ORDER BY version"),
            (std::vector<std::string>{"001", "002"}));
  EXPECT_EQ(schema(*db), before);
  EXPECT_EQ(one(*db, "SELECT title FROM tasks"), "kept");
}

// --- Killed at random points ------------------------------------------

constexpr int kKills = 30;
constexpr unsigned kSeed = 20261229;

// What a finished file holds: its schema dump and rows, or what is wrong
// with it in their place.
std::vector<std::string> finished(const fs::path& dir) {
  auto db = open_board(dir);
  const std::string integrity = one(*db, "PRAGMA integrity_check");
  if (integrity != "ok") return {"integrity_check: " + integrity};
  const bool fts_ok = db->with([](db::Connection& c) {
    return bool(c.execute_batch("INSERT INTO tasks_fts (tasks_fts) VALUES ('integrity-check')"));
  });
  if (!fts_ok) return {"tasks_fts integrity-check failed"};
  if (one(*db, "SELECT (SELECT COUNT(*) FROM tasks) = (SELECT COUNT(*) FROM tasks_fts) AND "
               "(SELECT COUNT(*) FROM tasks) = (SELECT COUNT(DISTINCT task_id) FROM tasks_fts)") != "1")
    return {"tasks_fts does not hold one row per task"};
  std::vector<std::string> out = schema(*db);
  for (auto& row : row_counts(*db)) out.push_back("rows " + row);
  for (auto& v : texts(*db, "SELECT version FROM schema_version ORDER BY version")) out.push_back("version " + v);
  return out;
}

// The scripts a killed run left recorded (0 when the version table is not
// there yet), read without writing the file.
int versions_recorded(const fs::path& dir) {
  auto c = db::Connection::open_read_only(board_file(dir).string());
  if (!c) return 0;
  auto n = c->query_int("SELECT COUNT(*) FROM schema_version");
  return n ? static_cast<int>(*n) : 0;
}

// A file at 002 with a few tasks and their child rows, for 003 to rebuild.
void make_002_fixture(const fs::path& dir) {
  copy_db(seeded_core() / "orv-core.db", dir / "orv-core.db");
  ASSERT_EQ(board(dir, {"migrate", "--init", "--to", "002"}).code, 0);
  auto db = open_board(dir);
  for (int i = 0; i < 40; ++i) {
    const std::string id = "t_" + std::to_string(10000000 + i);
    exec(*db, "INSERT INTO tasks (id, title, body) VALUES ('" + id + "', 'task " + std::to_string(i) +
                  "', 'body of task')");
    exec(*db, "INSERT INTO task_events (task_id, kind) VALUES ('" + id + "', 'created')");
    exec(*db, "INSERT INTO task_comments (task_id, body) VALUES ('" + id + "', 'note')");
  }
}

void copy_fixture(const std::optional<fs::path>& from, const fs::path& to) {
  copy_db(seeded_core() / "orv-core.db", to / "orv-core.db");
  if (from) copy_db(board_file(*from), board_file(to));
}

const Args kInit = {"board", "migrate", "--init"};

void kill_at_random_points(const std::optional<fs::path>& start, unsigned seed) {
  // One clean run, timed, and when board.db appeared in it: its result is
  // what every finished file must match.
  TempDir clean;
  copy_fixture(start, clean.path());
  const bool had_file = fs::exists(board_file(clean.path()));
  const auto began = Clock::now();
  auto first = process::spawn(orv_spawn_options(kInit, in_project(clean.path())));
  ASSERT_TRUE(first) << first.error().chain();
  std::optional<Clock::duration> opened;
  std::thread watch([&] {
    while (!had_file && Clock::now() - began < std::chrono::seconds(20)) {
      if (fs::exists(board_file(clean.path()))) {
        opened = Clock::now() - began;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto done = first->wait_with_output();
  const Clock::duration took = Clock::now() - began;
  watch.join();
  ASSERT_TRUE(done) << done.error().chain();
  ASSERT_EQ(done->status.code, 0) << done->err;
  const std::vector<std::string> expected = finished(clean.path());
  ASSERT_FALSE(expected.empty());
  ASSERT_NE(expected.front().rfind("integrity_check", 0), 0u) << expected.front();

  // The board work is a short stretch well before the process ends (its
  // exit takes the rest): the points are drawn around the moment board.db
  // appeared, or from the first half of the run when the file was there.
  using std::chrono::microseconds;
  const std::int64_t whole = std::chrono::duration_cast<microseconds>(took).count();
  const std::int64_t at =
      opened ? std::chrono::duration_cast<microseconds>(*opened).count() : whole / 4;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> pick(at * 8 / 10, std::min(whole, at + at / 2 + 20000));
  constexpr int kMaxAttempts = 6 * kKills;
  std::vector<Clock::duration> delays;
  for (int i = 0; i < kMaxAttempts; ++i) delays.push_back(std::chrono::microseconds(pick(rng)));

  std::atomic<int> next{0}, kills{0}, mid_board{0};
  std::mutex mu;
  std::vector<std::string> wrong;
  auto worker = [&] {
    for (;;) {
      if (kills.load() >= kKills) return;
      const int i = next.fetch_add(1);
      if (i >= kMaxAttempts) return;
      TempDir d;
      copy_fixture(start, d.path());
      process::SpawnOptions spawn = orv_spawn_options(kInit, in_project(d.path()));
      spawn.out = process::Stdio::null;
      spawn.err = process::Stdio::null;
      auto child = process::spawn(spawn);
      std::string problem;
      if (!child) {
        problem = "spawn: " + child.error().chain();
      } else {
        std::this_thread::sleep_for(delays[i]);
        (void)child->kill(SIGKILL);
        auto status = child->wait();
        if (!status) {
          problem = "wait: " + status.error().chain();
        } else {
          if (status->signal == SIGKILL) {
            kills.fetch_add(1);
            // The kill came after board.db was opened and before its last script.
            if (fs::exists(board_file(d.path())) && versions_recorded(d.path()) < 3) mid_board.fetch_add(1);
          } else if (status->code != 0) {
            problem = "the interrupted run failed by itself";
          }
          RunResult again = run_orv(kInit, in_project(d.path()));
          if (again.code != 0) problem = "the next migrate failed: " + again.err;
          else if (finished(d.path()) != expected) problem = "the next migrate left another file";
        }
      }
      if (!problem.empty()) {
        std::lock_guard lock(mu);
        wrong.push_back("seed " + std::to_string(seed) + ", attempt " + std::to_string(i) + ": " + problem);
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 3, 2u, 5u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  EXPECT_GE(kills.load(), kKills);
  ::testing::Test::RecordProperty("kills_inside_board_work", mid_board.load());
  for (const auto& w : wrong) ADD_FAILURE() << w;
}

TEST(BoardMigrateKilled, FromNothingTheNextRunFinishesTheFile) {
  kill_at_random_points(std::nullopt, kSeed);
}

TEST(BoardMigrateKilled, FromAFileAt002WithTasksTheNextRunFinishesTheFile) {
  TempDir fixture;
  make_002_fixture(fixture.path());
  kill_at_random_points(fixture.path(), kSeed + 1);
}

}  // namespace
}  // namespace orv::testing
