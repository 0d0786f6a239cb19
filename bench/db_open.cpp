// What opening orv-core.db costs: the fast-path open of a file at the
// schema head against a bare sqlite3_open_v2 of the same file, and the
// creation of a fresh file. Not a test; run by hand on an optimised build:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
//   cmake --build build/release --target bench && build/release/orv-core/bench_db_open
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "db/database.h"
#include "support/core_db_files.h"

namespace {

namespace fs = std::filesystem;

// One scratch folder for the whole run, removed at exit.
const fs::path& scratch() {
  static const fs::path dir = [] {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("orv-bench-db-" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

// A head file: made by a full open when this build brings a new file to the
// head, else the hand-made file with the head's marks (the same fast path).
const std::string& head_file() {
  static const std::string path = [] {
    std::string p = (scratch() / "orv-core.db").string();
    bool at_head = false;
    if (auto made = orv::db::Database::new_(p))
      at_head = orv::db::read_schema_version(**made).value_or(0) == 108 && orv::db::schema_is_current(**made);
    if (!at_head) {
      fs::remove(p);
      fs::remove(p + "-wal");
      fs::remove(p + "-shm");
      if (!orv::testing::write_head_marks_file(p)) std::fprintf(stderr, "could not write %s\n", p.c_str());
    }
    return p;
  }();
  return path;
}

void BM_FastPathOpen(benchmark::State& state) {
  const std::string& path = head_file();
  for (auto _ : state) {
    auto db = orv::db::Database::new_(path);
    if (!db) {
      state.SkipWithError(db.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_FastPathOpen);

// The floor: open and close the same file, with a first read so that the
// header is actually looked at.
void BM_BareSqliteOpen(benchmark::State& state) {
  const std::string& path = head_file();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                    SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
      state.SkipWithError("sqlite3_open_v2 failed");
      break;
    }
  }
}
BENCHMARK(BM_BareSqliteOpen);

void BM_CreateFreshFile(benchmark::State& state) {
  static std::atomic<int> serial{0};
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = (scratch() / ("fresh-" + std::to_string(serial++) + ".db")).string();
    state.ResumeTiming();
    auto db = orv::db::Database::new_(p);
    if (!db) {
      state.SkipWithError(("the full open fails in this build: " + db.error().message()).c_str());
      break;
    }
    state.PauseTiming();
    db->reset();
    fs::remove(p);
    fs::remove(p + "-wal");
    fs::remove(p + "-shm");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateFreshFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
