// What `list-tools-db --format json` costs over a catalogue of 5,000 stored
// tools: the report as the command runs it (the query through Database, the
// JSON rows, the pretty-printed document, written to a string as the worker
// captures it), against a bare sqlite3 statement of the same query, prepared
// once, that steps every row and copies its four columns out. Ends with the
// ratio of the medians. Not a test; `make bench` runs it, or by hand on an
// optimised build:
//   cmake --build build/release --target bench_list_tools_db
//   build/release/orv-core/bench_list_tools_db [runs-per-pass]
// The file goes to a scratch folder under the system's temporary folder and
// is removed at exit.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/servers/listing.h"
#include "db/database.h"
#include "db/servers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPasses = 7;
constexpr int kServers = 100;
constexpr int kToolsPerServer = 50;  // 5,000 tools

constexpr std::string_view kAllToolsSql =
    "SELECT s.name, t.name, t.description, t.input_schema FROM tools t JOIN mcp_servers s ON "
    "t.server_id = s.id ORDER BY s.name, t.name";

// A tool schema of the size servers usually send.
const std::string kSchema =
    R"({"type":"object","properties":{"query":{"type":"string","description":"What to look )"
    R"(for"},"limit":{"type":"integer","minimum":1,"maximum":100,"default":10}},"required":["query"]})";

void die(const char* what) {
  std::fprintf(stderr, "bench_list_tools_db: %s\n", what);
  std::exit(1);
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* all = nullptr;

  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open");
    sqlite3_exec(db, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL",
                 nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, kAllToolsSql.data(), static_cast<int>(kAllToolsSql.size()), &all, nullptr) !=
        SQLITE_OK)
      die(sqlite3_errmsg(db));
  }
  ~Bare() {
    sqlite3_finalize(all);
    sqlite3_close(db);
  }
  static std::string text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string();
  }
  std::size_t rows() {
    std::size_t bytes = 0;
    while (sqlite3_step(all) == SQLITE_ROW)
      for (int i = 0; i < 4; ++i) bytes += text(all, i).size();
    sqlite3_reset(all);
    return bytes;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path dir = fs::temp_directory_path() / ("orv-bench-list-tools-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "orv-core.db").string();
  std::vector<double> t_ours, t_bare;
  std::size_t report_bytes = 0;
  {
    auto opened = orv::db::Database::new_(path);
    if (!opened) die(opened.error().message().c_str());
    auto& db = **opened;
    for (int s = 0; s < kServers; ++s) {
      auto id = db.upsert_server("server-" + std::to_string(s),
                                 orv::db::MCPConnectionType::STDIO{"node", {"index.js"}}, std::nullopt);
      if (!id) die(id.error().message().c_str());
      db.with([&](orv::db::Connection& c) {
        (void)c.execute_batch("BEGIN");
        for (int t = 0; t < kToolsPerServer; ++t)
          (void)c.execute("INSERT INTO tools (server_id, name, description, input_schema) VALUES (?1, ?2, ?3, ?4)",
                          *id, "tool_" + std::to_string(t), "Looks things up for the bench", kSchema);
        (void)c.execute_batch("COMMIT");
      });
    }
    Bare bare(path);
    orv::cli::servers::ToolListing listing;
    listing.format = "json";
    std::size_t sink = 0;
    for (int p = 0; p < kPasses; ++p) {
      auto t0 = Clock::now();
      for (int i = 0; i < runs; ++i) {
        std::string out;
        if (!orv::cli::servers::list_tools_db(db, listing, orv::cli::servers::string_sink(out))) die("list_tools_db");
        report_bytes = out.size();
        sink += out.size();
      }
      t_ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / runs);
      t0 = Clock::now();
      for (int i = 0; i < runs; ++i) sink += bare.rows();
      t_bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / runs);
    }
    if (sink == 0) die("nothing read");
  }
  const double ours = median(t_ours), bare = median(t_bare);
  std::printf("list-tools-db --format json, %d tools, %d runs x %d passes (median per run)\n",
              kServers * kToolsPerServer, runs, kPasses);
  std::printf("  list_tools_db into a string (%zu bytes):     %10.0f us\n", report_bytes, ours);
  std::printf("  bare statement, prepared once (rows copied): %10.0f us\n", bare);
  std::printf("  ratio: %.2f\n", ours / bare);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
