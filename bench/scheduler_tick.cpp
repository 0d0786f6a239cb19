// What an idle scheduler tick costs over 10,000 scheduled tasks, none due
// (the worker runs one every minute): `scheduler::tick` against the bare
// due-task SELECT it starts from, a sqlite3 statement prepared once and
// reset between runs, on the same file. The tick adds its reads of the
// last seen zone and today's count, the zone lookup and the sweep of the
// product folder. The two sides take turns run by run; the report gives
// each side's median and p99 and the ratios. Not a test; by hand on an
// optimised build:
//   cmake --build build/release --target bench_scheduler_tick
//   build/release/orv-core/bench_scheduler_tick [runs]
// The project goes to a scratch folder under the system's temporary folder
// and is removed at exit.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "scheduler/schedule_text.h"
#include "scheduler/tick.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 10'000;
constexpr const char* kDueSql =
    "SELECT id, name, payload_type, payload FROM scheduled_tasks WHERE enabled = 1 AND "
    "(next_run_at IS NULL OR next_run_at <= ?1) ORDER BY next_run_at";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_scheduler_tick: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  char folder[] = "/tmp/bench_scheduler_tick_XXXXXX";
  if (::mkdtemp(folder) == nullptr) die("no scratch folder");
  const fs::path root = folder;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{root};
  ::setenv("ORV_TZ", "Europe/London", 1);

  auto opened = orv::db::Database::new_((root / "orv-core.db").string());
  if (!opened) die(opened.error().chain());
  orv::db::Database& db = **opened;
  const std::string later = orv::scheduler::instant_text(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
      std::chrono::hours(24 * 365));
  auto filled = db.with([&](orv::sqlite::Connection& c) -> orv::Status {
    if (auto s = c.execute_batch("BEGIN"); !s) return s;
    for (int i = 0; i < kTasks; ++i) {
      auto r = c.execute(
          "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
          "next_run_at, timezone) VALUES (?1, '0 9 * * *', 'cron', 'query', 'qo x', ?2, '@user')",
          "task-" + std::to_string(i), later);
      if (!r) return orv::fail(r.error());
    }
    return c.execute_batch("COMMIT");
  });
  if (!filled) die(filled.error().chain());
  fs::create_directories(root / ".orv");

  orv::scheduler::TickSeams seams;
  seams.running_instances = [] { return 0u; };
  seams.assistant_sessions = [] { return 0u; };
  // The first tick stores the zone; the idle ticks measured after it skip
  // the re-timing as the worker's do.
  if (auto first = orv::scheduler::tick(db, root, "/bin/false", seams); !first || *first != 0)
    die("the first tick ran something");

  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((root / "orv-core.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    die("open");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(raw, kDueSql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(raw));

  std::vector<double> tick_us, select_us;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto ran = orv::scheduler::tick(db, root, "/bin/false", seams);
    tick_us.push_back(micros(Clock::now() - t0));
    if (!ran || *ran != 0) die("an idle tick ran something");

    t0 = Clock::now();
    const std::string now = orv::scheduler::instant_text(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    sqlite3_bind_text(st, 1, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_reset(st);
    select_us.push_back(micros(Clock::now() - t0));
    if (rows != 0) die("the bare select found due rows");
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);

  const double tick_med = percentile(tick_us, 0.5), select_med = percentile(select_us, 0.5);
  const double tick_p99 = percentile(tick_us, 0.99), select_p99 = percentile(select_us, 0.99);
  std::printf("idle tick over %d tasks, %d runs each, alternating\n", kTasks, runs);
  std::printf("  scheduler::tick     median %8.1f us  p99 %8.1f us\n", tick_med, tick_p99);
  std::printf("  bare due SELECT     median %8.1f us  p99 %8.1f us\n", select_med, select_p99);
  std::printf("  ratio of medians %.2f, of p99s %.2f\n", tick_med / select_med,
              tick_p99 / select_p99);
  return 0;
}
