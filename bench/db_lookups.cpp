// What the two lookups on the path of every tool call cost on orv-core.db:
// `Database::get_tool_input_schema` (the tool's schema, parsed) and
// `Database::get_server` (the launch row), against a bare sqlite3 statement
// of the same query, prepared once and reset between calls, on the same file
// with the same connection settings, doing the same work with the row (the
// schema parsed by the same parser, the launch row's texts copied out). The
// two sides take turns call by call; the report gives each side's median and
// p99 per call and the ratios of the medians and of the p99s. Not a test;
// `make bench` runs it, or by hand on an optimised build:
//   cmake --build build/release --target bench_db_lookups
//   build/release/orv-core/bench_db_lookups [calls]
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

#include "db/database.h"
#include "db/servers.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 40;
constexpr int kToolsPerServer = 25;

constexpr std::string_view kSchemaSql =
    "SELECT t.input_schema FROM tools t JOIN mcp_servers s ON t.server_id = s.id WHERE s.name = "
    "?1 AND t.name = ?2";
constexpr std::string_view kServerSql = "SELECT id, command, args FROM mcp_servers WHERE name = ?1";

// A tool schema of the size servers usually send.
const std::string kSchema =
    R"({"type":"object","properties":{"query":{"type":"string","description":"What to look )"
    R"(for"},"limit":{"type":"integer","minimum":1,"maximum":100,"default":10},"filters":)"
    R"({"type":"object","properties":{"since":{"type":"string","format":"date-time"},)"
    R"("tags":{"type":"array","items":{"type":"string"}}}}},"required":["query"]})";

void die(const char* what) {
  std::fprintf(stderr, "bench_db_lookups: %s\n", what);
  std::exit(1);
}

// The q-quantile (0..1) of the samples, by rank.
double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)];
}

std::string server_name(int i) { return "server-" + std::to_string(i); }
std::string tool_name(int i) { return "tool_" + std::to_string(i); }

// The bare side: both statements prepared once; each call binds, steps,
// copies its columns out and resets.
struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* schema = nullptr;
  sqlite3_stmt* server = nullptr;

  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      die("open");
    sqlite3_exec(db,
                 "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = "
                 "NORMAL; PRAGMA foreign_keys = ON",
                 nullptr, nullptr, nullptr);
    prepare(&schema, kSchemaSql);
    prepare(&server, kServerSql);
  }
  ~Bare() {
    sqlite3_finalize(schema);
    sqlite3_finalize(server);
    sqlite3_close(db);
  }
  void prepare(sqlite3_stmt** st, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), st, nullptr) != SQLITE_OK)
      die(sqlite3_errmsg(db));
  }
  static std::string text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
  }
  std::size_t input_schema(const std::string& server_name, const std::string& tool) {
    sqlite3_bind_text(schema, 1, server_name.data(), static_cast<int>(server_name.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(schema, 2, tool.data(), static_cast<int>(tool.size()), SQLITE_STATIC);
    if (sqlite3_step(schema) != SQLITE_ROW) die("no schema row");
    auto parsed = orv::util::parse_json(text(schema, 0));
    sqlite3_reset(schema);
    if (!parsed) die("schema does not parse");
    return parsed->size();
  }
  std::size_t launch_row(const std::string& name) {
    sqlite3_bind_text(server, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    if (sqlite3_step(server) != SQLITE_ROW) die("no server row");
    const auto id = sqlite3_column_int64(server, 0);
    const std::size_t n = text(server, 1).size() + text(server, 2).size() + (id > 0);
    sqlite3_reset(server);
    return n;
  }
};

struct Timing {
  double ours50 = 0, ours99 = 0;
  double bare50 = 0, bare99 = 0;
};

// Each call of one side followed by the same call of the other, each timed
// on its own.
template <class Ours, class Raw>
Timing time_pair(int calls, Ours&& ours, Raw&& raw) {
  std::vector<double> t_ours, t_bare;
  t_ours.reserve(static_cast<std::size_t>(calls));
  t_bare.reserve(static_cast<std::size_t>(calls));
  std::size_t sink = 0;
  for (int i = -100; i < calls; ++i) {  // the first hundred warm up
    const int at = i < 0 ? i + 100 : i;
    auto t0 = Clock::now();
    sink += ours(at);
    const double a = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    t0 = Clock::now();
    sink += raw(at);
    const double b = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    if (i < 0) continue;
    t_ours.push_back(a);
    t_bare.push_back(b);
  }
  if (sink == 0) die("nothing read");
  return {quantile(t_ours, 0.5), quantile(t_ours, 0.99), quantile(t_bare, 0.5), quantile(t_bare, 0.99)};
}

void report(const char* ours, const char* bare, const Timing& t) {
  std::printf("  %-44s %9.0f %9.0f\n", ours, t.ours50, t.ours99);
  std::printf("  %-44s %9.0f %9.0f\n", bare, t.bare50, t.bare99);
  std::printf("  ratio of medians: %.2f   ratio of p99s: %.2f\n", t.ours50 / t.bare50,
              t.ours99 / t.bare99);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const fs::path dir =
      fs::temp_directory_path() / ("orv-bench-lookups-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "orv-core.db").string();
  Timing schema, server;
  {
    auto opened = orv::db::Database::new_(path);
    if (!opened) die(opened.error().message().c_str());
    auto& db = **opened;
    for (int s = 0; s < kServers; ++s) {
      auto id = db.upsert_server(
          server_name(s),
          orv::db::MCPConnectionType::STDIO{"node", {"MCP-servers/x/index.js", "--stdio"}},
          "bench server");
      if (!id) die(id.error().message().c_str());
      db.with([&](orv::db::Connection& c) {
        (void)c.execute_batch("BEGIN");
        for (int t = 0; t < kToolsPerServer; ++t)
          (void)c.execute(
              "INSERT INTO tools (server_id, name, description, input_schema) VALUES "
              "(?1, ?2, 'a tool', ?3)",
              *id, tool_name(t), kSchema);
        (void)c.execute_batch("COMMIT");
      });
    }
    Bare bare(path);
    // Cycle through every server and tool so no lookup is a repeat of the last.
    std::vector<std::string> servers, tools;
    for (int s = 0; s < kServers; ++s) servers.push_back(server_name(s));
    for (int t = 0; t < kToolsPerServer; ++t) tools.push_back(tool_name(t));
    auto server_of = [&](int i) -> const std::string& { return servers[i % kServers]; };
    auto tool_of = [&](int i) -> const std::string& {
      return tools[(i / kServers) % kToolsPerServer];
    };

    schema = time_pair(
        calls,
        [&](int i) -> std::size_t {
          auto v = db.get_tool_input_schema(server_of(i), tool_of(i));
          if (!v || !*v) die("get_tool_input_schema");
          return (*v)->size();
        },
        [&](int i) { return bare.input_schema(server_of(i), tool_of(i)); });
    server = time_pair(
        calls,
        [&](int i) -> std::size_t {
          auto v = db.get_server(server_of(i));
          if (!v || !*v) die("get_server");
          return (*v)->command.size() + (*v)->args.size();
        },
        [&](int i) { return bare.launch_row(server_of(i)); });
  }
  std::printf("tool-call lookups, %d calls each, %d servers x %d tools, taking turns\n", calls,
              kServers, kToolsPerServer);
  std::printf("  %-44s %9s %9s\n", "", "median ns", "p99 ns");
  report("get_tool_input_schema (schema parsed)", "bare statement, prepared once, same parse",
         schema);
  report("get_server", "bare statement, prepared once", server);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
