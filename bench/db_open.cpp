// What opening orv-core.db costs: the fast-path open of a file at the
// schema head against a bare sqlite3_open_v2 of the same file, and the
// creation of a fresh file. Ends with the ratios of the medians, over the
// repetitions asked for (so not with --benchmark_report_aggregates_only,
// which withholds the repetitions). Not a test; run by hand on an
// optimised build (`make bench` does this):
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
//   cmake --build build/release --target bench && build/release/orv-core/bench_db_open \
//     --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// The bare open again, reading the schema as every statement on a table
// does first. The fast path cannot go below this: its connection settings
// (journal mode, synchronous) are pragmas that read the schema too.
void BM_BareSqliteOpenReadingSchema(benchmark::State& state) {
  const std::string& path = head_file();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                    SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
      state.SkipWithError("sqlite3_open_v2 failed");
      break;
    }
  }
}
BENCHMARK(BM_BareSqliteOpenReadingSchema);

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

// The console report (only the aggregates of repeated benchmarks), then the
// fast path's ratios to the bare opens, each from the median time per
// iteration over the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0)
        seconds_[r.run_name.function_name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
      if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double fast = median("BM_FastPathOpen");
    for (const char* base : {"BM_BareSqliteOpen", "BM_BareSqliteOpenReadingSchema"}) {
      const double bare = median(base);
      if (fast > 0 && bare > 0)
        std::printf("fast-path open / %-31s x%.2f  (medians %.3f ms / %.3f ms)\n", base, fast / bare, fast * 1e3,
                    bare * 1e3);
    }
  }

 private:
  double median(const std::string& name) {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) return 0;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
