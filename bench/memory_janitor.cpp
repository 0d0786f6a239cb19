// What a janitor run costs over the SELECTs it is built on: memory_janitor::
// run over 100,000 chunks in a real memory.db, 1% of them holding relative
// dates, against the run's own read statements (the five orient counts, the
// candidate read with its phrase filter, the night counts and the hidden
// count), the same texts prepared and stepped bare through sqlite3. Two
// runs: a dry run (the same reads, no writes) and a live run on a fresh
// copy of the file each time (the dated texts written, the full-text index
// rebuilt, the cache cleared). The sides
// take turns call by call; the report gives each median and the ratio to
// the bare reads.
//
// Not a test; `make bench` runs it, or by hand on an optimised build:
//   build/release/orv-core/bench_memory_janitor [chunks] [calls]   (default 100000 9)
// The files go to a scratch folder under /tmp, removed at exit.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_janitor/report.h"
#include "memory_janitor/run.h"
#include "memory_janitor/state.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_memory_janitor: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// `n` chunks created over the last two years; every hundredth says
// "yesterday" and "last week".
void fill(orv::db::Database& db, std::size_t n) {
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = c.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !s) return s;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string text = i % 100 == 0
                                   ? "fact " + std::to_string(i) + ": talked to the landlord yesterday about last week"
                                   : "fact " + std::to_string(i) + " about something worth remembering for later";
      const std::string age = "-" + std::to_string(8 + i % 730) + " days";
      auto row = c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, created_at) "
          "VALUES (?1, 'memory/notes.md', 1, 1, ?2, 'h', 'm', ?3, datetime('now', ?4))",
          "chunk-" + std::to_string(i), text, std::string(i % 7 == 0 ? "import:chatgpt" : "web"), age);
      if (!row) return orv::fail(row.error());
    }
    return c.execute_batch("COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)");
  });
  if (!done) die("fill: " + done.error().chain());
}

// The run's reads, bare: every row stepped, the candidate texts copied out.
std::size_t bare(sqlite3* db) {
  static const char* kCounts[] = {
      "SELECT COUNT(*) FROM memory_chunks WHERE archived = 0",
      "SELECT COUNT(*) FROM memory_embeddings",
      "SELECT MIN(created_at), MAX(created_at) FROM memory_chunks WHERE archived = 0",
      "SELECT COUNT(*) FROM memory_chunks WHERE text LIKE '%[SUPERSEDED%' AND archived = 0",
      "SELECT COUNT(*) FROM memory_chunks WHERE archived = 1",
      "SELECT COUNT(*), COALESCE(SUM(invalid_at IS NOT NULL), 0), COALESCE(SUM(archived = 1), 0) FROM memory_chunks",
      "SELECT COUNT(*) FROM memory_chunks WHERE invalid_at IS NOT NULL AND invalid_class IS NULL",
      "SELECT id, text, created_at FROM memory_chunks WHERE archived = 0 AND created_at < datetime('now', '-7 days') "
      "AND (text LIKE '%last week%' OR text LIKE '%this week%' OR text LIKE '%yesterday%' OR text LIKE '%today%' OR "
      "text LIKE '%tomorrow%' OR text LIKE '%just now%' OR text LIKE '%recently%' OR text LIKE '%this morning%' OR "
      "text LIKE '%this afternoon%' OR text LIKE '%last night%' OR text LIKE '%the other day%') ORDER BY rowid",
  };
  std::size_t kept = 0;
  for (const char* sql : kCounts) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (sqlite3_column_count(st) == 3 && sqlite3_column_type(st, 1) == SQLITE_TEXT) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (std::string(t).find("yesterday") != std::string::npos) ++kept;
      }
    }
    sqlite3_finalize(st);
  }
  return kept;
}

void copy_db(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(to.string() + suffix);
    if (fs::exists(from.string() + suffix)) fs::copy_file(from.string() + suffix, to.string() + suffix);
  }
}

// One run, its progress lines kept off the terminal.
orv::memory_janitor::JanitorReport janitor(const fs::path& root) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  auto report = orv::memory_janitor::run(root);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(null);
  ::close(saved);
  if (!report) die("run: " + report.error().chain());
  return *report;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 9;
  if (chunks < 1000 || calls < 1) die("need at least 1000 chunks and 1 call");
  char folder[] = "/tmp/orv-bench-janitor-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path dir = folder;
  const fs::path root = dir / "project";
  fs::create_directories(root / ".orv");
  fs::create_directories(dir / "ws" / "memory");
  ::setenv("ORV_MEMORY_ROOT", (dir / "ws").c_str(), 1);
  ::unsetenv("ORV_PROJECT_PATH");
  ::unsetenv("ORV_MEMORY_CHUNK_CAP");
  ::setenv("ORV_TZ", "UTC", 1);
  const fs::path pristine = dir / "pristine.db";
  {
    auto db = orv::db::Database::new_memory(pristine.string());
    if (!db) die("open: " + db.error().chain());
    fill(**db, chunks);
  }
  copy_db(pristine, root / "memory.db");
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((root / "memory.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    die("open bare");

  std::vector<double> dry, live, theirs;
  std::int64_t dated = 0;
  for (int i = -1; i < calls; ++i) {  // one warm-up round
    orv::memory_janitor::JanitorState state;
    state.dry_run_count = 1;
    ::setenv("ORV_JANITOR_DRY_RUN", "1", 1);
    auto t0 = Clock::now();
    const auto d = janitor(root);
    const double a = ms_since(t0);

    t0 = Clock::now();
    const std::size_t kept = bare(raw);
    const double b = ms_since(t0);

    ::unsetenv("ORV_JANITOR_DRY_RUN");
    sqlite3_close(raw);
    copy_db(pristine, root / "memory.db");
    if (auto w = orv::memory_janitor::write_state(root, state); !w) die(w.error().chain());
    t0 = Clock::now();
    const auto l = janitor(root);
    const double c = ms_since(t0);
    copy_db(pristine, root / "memory.db");
    if (sqlite3_open_v2((root / "memory.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      die("open bare");

    if (d.dates_fixed != l.dates_fixed || static_cast<std::size_t>(l.dates_fixed) != kept)
      die("the sides disagree on the notes to date");
    dated = l.dates_fixed;
    if (i < 0) continue;
    dry.push_back(a);
    theirs.push_back(b);
    live.push_back(c);
  }
  sqlite3_close(raw);

  const double m_bare = median(theirs), m_dry = median(dry), m_live = median(live);
  std::printf("janitor over %zu chunks, %lld dated (ms per run, median of %d, alternating)\n", chunks,
              static_cast<long long>(dated), calls);
  std::printf("  %-28s %10.2f\n", "its SELECTs, bare", m_bare);
  std::printf("  %-28s %10.2f %7.2fx\n", "dry run", m_dry, m_dry / m_bare);
  std::printf("  %-28s %10.2f %7.2fx\n", "live run (dates, fts, cache)", m_live, m_live / m_bare);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
