// What two of orv's own tools cost through `orv-core mcp-server` over
// standard input and output, each beside its baseline in the same run:
//   - qc_memory_search (a tools/call round trip, the dispatch's "context"
//     member included) against the running daemon's socket `search` of the
//     same query, asked for the tool's default 8 hits and for the 50 rows
//     the tool fetches to keep the vault's;
//   - the same tool's handler alone in this process (mcp_server::
//     run_own_tool: no framing, no "context"), which splits the round trip
//     into the handler's work and the rest, and the resolution of the
//     vault's members that the handler's search runs on every call
//     (memory::vaults::resolve, in this process);
//   - qc_schedule_list over 20 tasks (the same round trip) against
//     mcp_server::execute_tool in this process on the same orv-core.db,
//     which runs the handler alone (no framing, no "context").
// The methods take turns query by query so that drift of the machine falls
// on all of them; p50 and p99 of the per-request times, reported as ratios
// of the medians and of the p99s to each baseline. The notes are synced
// into memory.db keyword-only (bench/synced_notes.h), and the vault
// "portable" the stdio client is served holds all of them.
// Not a test; run by hand on an optimised build:
//   build/release/orv-core/bench_mcp_own_tools path/to/orv-core [chunks] [queries]
// The project goes to a scratch folder under the system's temporary folder,
// removed at exit with the worker the daemon started there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "daemon_socket.h"
#include "line_reader.h"
#include "synced_notes.h"
#include "word_corpus.h"
#include "db/core_path.h"
#include "db/database.h"
#include "mcp_server/execute_tool.h"
#include "mcp_server/own_tool.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "process/spawn.h"
#include "util/json.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::quantile;
using orv::bench::round_trip;
using orv::bench::us_since;

// A failure ends the run through main, so that the daemon, the server and
// the scratch project are taken down on the way out.
struct Failure {
  std::string what;
};
[[noreturn]] void die(const std::string& what) { throw Failure{what}; }

// The daemon started in the project, stopped when the run ends however it
// ends.
struct DaemonGuard {
  pid_t pid;
  ~DaemonGuard() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

// orv-core mcp-server with a pipe each way, spoken to one line at a time.
struct StdioServer {
  orv::process::Child child;
  std::string buffered;
  int next_id = 1;

  std::string exchange(const std::string& line_text) {
    const std::string line = line_text + "\n";
    if (::write(child.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      die("write to the server");
    auto reply = orv::bench::next_line(child.stdout_fd(), buffered);
    if (!reply) die("the server closed its output");
    return std::move(*reply);
  }

  // The tool's answer text; a JSON-RPC error or an isError result ends the
  // bench.
  std::string call(const std::string& tool, const nlohmann::json& arguments) {
    const nlohmann::json request = {{"jsonrpc", "2.0"},
                                    {"id", next_id++},
                                    {"method", "tools/call"},
                                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    const std::string reply = exchange(request.dump());
    auto parsed = orv::util::parse_json(reply);
    if (!parsed || !parsed->contains("result") || (*parsed)["result"].value("isError", false))
      die(tool + " failed: " + reply.substr(0, 300));
    const auto& content = (*parsed)["result"]["content"];
    if (!content.is_array() || content.empty() || !content[0]["text"].is_string())
      die(tool + " answered no text: " + reply.substr(0, 300));
    return content[0]["text"].get<std::string>();
  }
};

StdioServer start_server(const fs::path& binary, const fs::path& project) {
  orv::process::SpawnOptions options;
  options.argv = {binary.string(), "mcp-server"};
  options.cwd = project;
  options.env = {{"ORV_PROJECT_PATH", project.string()}, {"HOME", project.string()}};
  options.in = orv::process::Stdio::pipe;
  options.out = orv::process::Stdio::pipe;
  options.err = orv::process::Stdio::null;
  auto child = orv::process::spawn(options);
  if (!child) die(child.error().chain());
  StdioServer server{std::move(*child), {}};
  server.exchange(kInitialize);
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  if (::write(server.child.stdin_fd(), initialized.data(), initialized.size()) < 0) die("write");
  return server;
}

std::string search_line(const std::string& query, int top_k) {
  return nlohmann::json{{"cmd", "search"}, {"payload", {{"query", query}, {"top_k", top_k}}}}.dump() + "\n";
}

struct Row {
  const char* name;
  std::vector<double> us;
};

void print_row(Row& row, const Row* base) {
  const double p50 = quantile(row.us, 0.5), p99 = quantile(row.us, 0.99);
  if (base == nullptr) {
    std::printf("%-44s %10.1f %10.1f\n", row.name, p50, p99);
    return;
  }
  std::printf("%-44s %10.1f %10.1f   %8.2fx %8.2fx  (over %s)\n", row.name, p50, p99,
              p50 / quantile(base->us, 0.5), p99 / quantile(base->us, 0.99), base->name);
}

}  // namespace

static int run(int argc, char** argv) {
  const fs::path binary = fs::absolute(argv[1]);
  const std::size_t chunks = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
  const int queries_count = argc > 3 ? std::max(10, std::atoi(argv[3])) : 200;
  constexpr int kRounds = 3;
  constexpr int kTasks = 20;
  ::unsetenv("ORT_DYLIB_PATH");  // keyword-only on every side: the same work

  // Its destructor also ends the worker the daemon starts in the project.
  const orv::testing::TempDir scratch;
  const fs::path& project = scratch.path();
  // This process's own reads (the sync, the handler run here) belong to the
  // scratch project too.
  ::setenv("ORV_PROJECT_PATH", project.c_str(), 1);
  const auto words = orv::bench::vocabulary();
  const orv::bench::SyncedNotes filled = orv::bench::sync_notes(project, chunks, words);
  {
    auto memory = orv::db::Database::new_memory((project / "memory.db").string());
    if (!memory) die("memory.db: " + memory.error().chain());
    auto added = (*memory)->with([](orv::db::Connection& c) {
      return c.execute_batch("INSERT INTO memory_vaults (name, rules_json) VALUES ('portable', '{}')");
    });
    if (!added) die("vault: " + added.error().chain());
  }
  std::printf("%lld chunk rows synced; vault \"portable\" holds them all\n",
              static_cast<long long>(filled.chunks));

  const DaemonGuard daemon{orv::bench::fork_daemon(binary, project, project / "daemon.err")};
  const fs::path socket = project / ".orv" / "daemon.sock";
  if (!orv::bench::wait_alive(socket, daemon.pid)) die("the daemon did not come up");
  StdioServer server = start_server(binary, project);
  for (int i = 0; i < kTasks; ++i)
    server.call("qc_schedule_add", {{"query", "check mail " + std::to_string(i)},
                                    {"schedule", "every " + std::to_string(i + 1) + "h"},
                                    {"name", "task-" + std::to_string(i)}});

  auto reader = orv::db::Database::new_memory_readonly((project / "memory.db").string());
  if (!reader) die("read-only memory.db: " + reader.error().chain());
  auto core = orv::db::Database::open_existing(orv::db::core_db_path(project).string());
  if (!core) die("orv-core.db: " + core.error().chain());

  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, 400);  // common enough to hit
  std::vector<std::string> queries;
  for (int q = 0; q < queries_count; ++q) queries.push_back(words[pick(rng)] + " " + words[pick(rng)]);

  Row tool_search{"qc_memory_search over stdio", {}};
  Row socket_8{"daemon socket search, top_k 8", {}};
  Row socket_50{"daemon socket search, top_k 50", {}};
  Row handler_search{"qc_memory_search handler in process", {}};
  Row vault_resolve{"vault \"portable\" resolved in process", {}};
  Row tool_list{"qc_schedule_list over stdio", {}};
  Row executor_list{"execute_tool qc_schedule_list", {}};
  std::size_t matched = 0;
  long failures = 0;
  for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
    for (const std::string& q : queries) {
      auto t0 = Clock::now();
      const std::string answer = server.call("qc_memory_search", {{"query", q}});
      const double s = us_since(t0);

      t0 = Clock::now();
      auto handled = orv::mcp_server::run_own_tool(*core, project / "memory.db", "qc_memory_search",
                                                   nlohmann::json{{"query", q}});
      const double h = us_since(t0);
      if (!handled || !*handled) ++failures;

      t0 = Clock::now();
      std::size_t resolved = 0;
      if (auto vault = orv::memory::vaults::get_by_name(**reader, "portable"))
        if (auto members = orv::memory::vaults::resolve(**reader, *vault)) resolved = members->size();
      const double v = us_since(t0);
      if (resolved == 0) ++failures;

      t0 = Clock::now();
      const std::string reply8 = round_trip(socket, search_line(q, 8));
      const double d8 = us_since(t0);

      t0 = Clock::now();
      const std::string reply50 = round_trip(socket, search_line(q, 50));
      const double d50 = us_since(t0);
      if (reply8.find("\"ok\":true") == std::string::npos ||
          reply50.find("\"ok\":true") == std::string::npos)
        ++failures;

      t0 = Clock::now();
      const std::string listed = server.call("qc_schedule_list", nlohmann::json::object());
      const double l = us_since(t0);

      t0 = Clock::now();
      auto executed = orv::mcp_server::execute_tool(*core, "qc_schedule_list", std::nullopt, "", false);
      const double e = us_since(t0);
      if (!executed || listed.find("task-19") == std::string::npos) ++failures;

      if (round < 0) continue;
      tool_search.us.push_back(s);
      handler_search.us.push_back(h);
      vault_resolve.us.push_back(v);
      socket_8.us.push_back(d8);
      socket_50.us.push_back(d50);
      tool_list.us.push_back(l);
      executor_list.us.push_back(e);
      if (answer.starts_with("1. [")) ++matched;
    }
  }

  server.child.close_stdin();
  (void)server.child.wait();

  std::printf("%zu chunks, %d queries x %d rounds (%zu of the tool's answers had hits)\n\n", chunks,
              queries_count, kRounds, matched);
  std::printf("%-44s %10s %10s   %9s %9s\n", "method", "p50 us", "p99 us", "p50 x", "p99 x");
  print_row(socket_8, nullptr);
  print_row(socket_50, nullptr);
  print_row(tool_search, &socket_8);
  print_row(tool_search, &socket_50);
  print_row(handler_search, &socket_50);
  print_row(tool_search, &handler_search);
  print_row(vault_resolve, &handler_search);
  print_row(executor_list, nullptr);
  print_row(tool_list, &executor_list);

  if (failures) {
    std::fprintf(stderr, "%ld failed requests\n", failures);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [chunks] [queries]\n", argv[0]);
    return 2;
  }
  try {
    return run(argc, argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "bench_mcp_own_tools: %s\n", failure.what.c_str());
    return 1;
  }
}
