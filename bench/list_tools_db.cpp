// What `list-tools-db --format json` costs over a catalogue of 5,000 stored
// tools: the report as the command runs it (the query through Database, the
// pretty-printed JSON document, written to a string as the worker captures
// it), against a bare sqlite3 statement of the same query, prepared once,
// that steps every row and copies its four columns out. The two take turns
// run by run; the report gives each side's median and p99 per run and the
// ratios of the medians and of the p99s. Not a test; `make bench` runs it,
// or by hand on an optimised build:
//   cmake --build build/release --target bench_list_tools_db
//   build/release/orv-core/bench_list_tools_db [runs]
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

// The q-quantile (0..1) of the samples, by rank.
double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)];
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
  const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 150;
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
    // The first run of each side warms the caches and is not counted.
    for (int i = -1; i < runs; ++i) {
      auto t0 = Clock::now();
      std::string out;
      if (!orv::cli::servers::list_tools_db(db, listing, orv::cli::servers::string_sink(out))) die("list_tools_db");
      const double ours = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      report_bytes = out.size();
      sink += out.size();
      t0 = Clock::now();
      sink += bare.rows();
      const double raw = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (i < 0) continue;
      t_ours.push_back(ours);
      t_bare.push_back(raw);
    }
    if (sink == 0) die("nothing read");
  }
  const double ours50 = quantile(t_ours, 0.5), bare50 = quantile(t_bare, 0.5);
  const double ours99 = quantile(t_ours, 0.99), bare99 = quantile(t_bare, 0.99);
  std::printf("list-tools-db --format json, %d tools, %d runs each, taking turns\n", kServers * kToolsPerServer,
              runs);
  std::printf("  %-46s %10s %10s\n", "", "median us", "p99 us");
  std::printf("  %-46s %10.0f %10.0f\n", "list_tools_db into a string", ours50, ours99);
  std::printf("  %-46s %10.0f %10.0f\n", "bare statement, prepared once (rows copied)", bare50, bare99);
  std::printf("  report: %zu bytes\n", report_bytes);
  std::printf("  ratio of medians: %.2f   ratio of p99s: %.2f\n", ours50 / bare50, ours99 / bare99);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
