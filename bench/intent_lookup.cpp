// What the brain loader's keyword lookup costs over the one SQL statement it
// is built on: BrainLoader::handle_intent_command on a sentence that matches
// (lower-casing, the SQL pre-selection of the mappings whose keyword occurs
// in the sentence, the keyword scores, the grouping and ranking) against a
// bare sqlite3 statement of the same selection, prepared once, bound with the
// same lower-cased sentence and stepped to its end with the columns copied
// out, on the same file. Run at 1,000 and 10,000 stored mappings; the two
// sides take turns call by call; the report gives each side's median and p99
// per call and the ratios of the medians and of the p99s.
//
// Not a test; `make bench` runs it, or by hand on an optimised build:
//   cmake --build build/release --target bench_intent_lookup
//   build/release/orv-core/bench_intent_lookup [calls]
// The file goes to a scratch folder under /tmp and is removed at exit.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The lookup's own selection, as the loader runs it.
constexpr std::string_view kMatchSql =
    "SELECT im.keyword, im.server_name, im.tool_name, im.tool_parameters, im.priority, "
    "COALESCE(im.execution_phase, 0) FROM intent_mappings im LEFT JOIN mcp_servers ms ON "
    "im.server_name = ms.name WHERE ?1 LIKE '%' || im.keyword || '%' AND (ms.active = 1 OR "
    "ms.active IS NULL OR ms.name IS NULL) ORDER BY im.keyword, im.priority DESC";

// Mentions a handful of the stored keywords in either size.
constexpr std::string_view kSentence = "Please check the Topic417 numbers and topic923 trends";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_intent_lookup: %s\n", what.c_str());
  std::exit(1);
}

double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)];
}

struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* match = nullptr;

  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      die("open");
    sqlite3_exec(db, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL", nullptr, nullptr,
                 nullptr);
    if (sqlite3_prepare_v2(db, kMatchSql.data(), static_cast<int>(kMatchSql.size()), &match,
                           nullptr) != SQLITE_OK)
      die(sqlite3_errmsg(db));
  }
  ~Bare() {
    sqlite3_finalize(match);
    sqlite3_close(db);
  }
  static std::string text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
  }
  std::size_t rows(const std::string& lowered) {
    sqlite3_bind_text(match, 1, lowered.data(), static_cast<int>(lowered.size()), SQLITE_STATIC);
    std::size_t n = 0;
    while (sqlite3_step(match) == SQLITE_ROW) {
      n += text(match, 0).size() + text(match, 1).size() + text(match, 2).size() +
           text(match, 3).size() + static_cast<std::size_t>(sqlite3_column_int(match, 4) > 0) +
           static_cast<std::size_t>(sqlite3_column_int(match, 5) >= 0);
    }
    sqlite3_reset(match);
    return n;
  }
};

// `count` mappings "topic<i>" over 50 servers, a few with parameters and a
// phase, so the lookup's rows look like a grown installation's.
void fill(orv::db::Database& db, int count) {
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = c.execute_batch("DELETE FROM intent_mappings; BEGIN"); !s) return s;
    for (int i = 0; i < count; ++i) {
      const std::string keyword = "topic" + std::to_string(i);
      const std::string server = "server-" + std::to_string(i % 50);
      const std::string tool = "tool_" + std::to_string(i);
      const std::string priority = std::to_string(1 + i % 7);
      auto row = c.execute(
          "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES (?1, ?2, "
          "?3, ?4)",
          keyword, server, tool, priority);
      if (!row) return orv::fail(row.error());
    }
    if (auto s = c.execute_batch("COMMIT"); !s) return s;
    return c.execute_batch(
        "UPDATE intent_mappings SET tool_parameters = '{\"skill_name\": \"s\"}' WHERE rowid % 10 = "
        "0");
  });
  if (!done) die("fill: " + done.error().chain());
}

struct Timing {
  double ours50 = 0, ours99 = 0, bare50 = 0, bare99 = 0;
};

Timing measure(orv::brain_loader::BrainLoader& loader, Bare& bare, int calls) {
  const std::string lowered = "please check the topic417 numbers and topic923 trends";
  std::vector<double> ours, raw;
  std::size_t sink = 0;
  for (int i = -50; i < calls; ++i) {  // the first fifty warm up
    auto t0 = Clock::now();
    auto matches = loader.handle_intent_command(kSentence);
    const double a = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!matches) die("lookup: " + matches.error().message());
    sink += matches->size();
    t0 = Clock::now();
    sink += bare.rows(lowered);
    const double b = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (i < 0) continue;
    ours.push_back(a);
    raw.push_back(b);
  }
  if (sink == 0) die("nothing matched");
  return {quantile(ours, 0.5), quantile(ours, 0.99), quantile(raw, 0.5), quantile(raw, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 400;
  if (calls < 1) die("calls must be at least 1");
  char folder[] = "/tmp/orv-bench-intent-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path project = folder;
  fs::create_directories(project / ".orv");
  ::setenv("ORV_PROJECT_PATH", folder, 1);
  ::unsetenv("DEBUG");

  {
    const std::string path = (project / "orv-core.db").string();
    auto db = orv::db::Database::new_(path);
    if (!db) die("open: " + db.error().chain());
    auto pool = orv::connection_pool::ConnectionPool::new_(*db);
    auto loader = orv::brain_loader::BrainLoader::new_(*db, project, pool);

    std::printf("keyword lookup (µs per call, %d calls of each, alternating)\n", calls);
    std::printf("  %-44s %9s %9s\n", "", "median", "p99");
    for (int count : {1000, 10000}) {
      fill(**db, count);
      // The first lookup adds the phase column that the bare statement reads.
      (void)loader->handle_intent_command(kSentence);
      Bare bare(path);
      const Timing t = measure(*loader, bare, calls);
      std::printf("%d mappings\n", count);
      std::printf("  %-44s %9.1f %9.1f\n", "BrainLoader::handle_intent_command", t.ours50,
                  t.ours99);
      std::printf("  %-44s %9.1f %9.1f\n", "bare sqlite3 statement", t.bare50, t.bare99);
      std::printf("  ratio of medians: %.2f   ratio of p99s: %.2f\n", t.ours50 / t.bare50,
                  t.ours99 / t.bare99);
    }
  }
  std::error_code ec;
  fs::remove_all(project, ec);
  return 0;
}
