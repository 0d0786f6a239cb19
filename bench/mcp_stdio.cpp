// What a tools/list and a qc_workspace_list_dir round trip cost over
// standard input and output, orv-core mcp-server against the baseline: the
// SDK's McpServer over its StdioServerTransport (Node) serving the same 29
// definitions, taken from orv-core's own tools/list answer, and the same
// listing of a 200-file folder. One client, one request at a time; medians
// and p99 of the per-request times, with orv-core's as a ratio of the
// baseline's. The two servers take turns in rounds so that drift of the
// machine falls on both. Not a test; run by hand on an optimised build
// (`make bench`):
//   build/release/orv-core/bench_mcp_stdio path/to/orv-core [requests]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "process/spawn.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_mcp_stdio: %s\n", what.c_str());
  std::exit(1);
}

// One server child and a line reader over its output.
struct Server {
  orv::process::Child child;
  std::string buffered;

  std::string exchange(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(child.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      die("write to a server");
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string reply = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return reply;
      }
      char chunk[65536];
      const ssize_t n = ::read(child.stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) die("a server closed its output");
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

Server start(std::vector<std::string> argv, const fs::path& project) {
  orv::process::SpawnOptions options;
  options.argv = std::move(argv);
  options.cwd = project;
  options.env = {{"ORV_PROJECT_PATH", project.string()}};
  options.in = orv::process::Stdio::pipe;
  options.out = orv::process::Stdio::pipe;
  options.err = orv::process::Stdio::null;
  auto child = orv::process::spawn(options);
  if (!child) die(child.error().chain());
  Server server{std::move(*child), {}};
  server.exchange(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  if (::write(server.child.stdin_fd(), initialized.data(), initialized.size()) < 0) die("write");
  return server;
}

struct Times {
  std::vector<double> us;
  double at(double q) {
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  }
};

void time_requests(Server& server, const std::string& request, int count, Times& into) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const std::string reply = server.exchange(request);
    into.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (reply.find("\"result\"") == std::string::npos) die("a failed reply: " + reply.substr(0, 200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_mcp_stdio path/to/orv-core [requests]");
  const fs::path orv = fs::absolute(argv[1]);
  const int requests = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;

  const fs::path project = fs::temp_directory_path() / ("orv-bench-mcp-" + std::to_string(::getpid()));
  fs::create_directories(project / "fixture");
  for (int i = 0; i < 200; ++i) std::ofstream(project / "fixture" / ("file-" + std::to_string(i) + ".txt")) << i;

  Server ours = start({orv.string(), "mcp-server"}, project);
  // The baseline serves exactly what orv-core lists.
  auto listed = orv::util::parse_json(ours.exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  if (!listed || !(*listed)["result"]["tools"].is_array()) die("orv-core's tools/list");
  std::ofstream(project / "tools.json") << (*listed)["result"]["tools"].dump();
  Server base = start({"node", std::string(ORV_INTEROP_DIR) + "/baseline_stdio_server.mjs",
                       (project / "tools.json").string()},
                      project);

  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"qc_workspace_list_dir","arguments":{"path":"fixture"}}})";
  Times ours_list, base_list, ours_call, base_call;
  const int rounds = 10, per_round = requests / rounds;
  time_requests(ours, list, 50, ours_list);  // warm-up, dropped
  time_requests(base, list, 50, base_list);
  ours_list.us.clear();
  base_list.us.clear();
  for (int r = 0; r < rounds; ++r) {
    time_requests(ours, list, per_round, ours_list);
    time_requests(base, list, per_round, base_list);
    time_requests(ours, call, per_round, ours_call);
    time_requests(base, call, per_round, base_call);
  }

  std::printf("%-36s %12s %12s %9s\n", "stdio round trip (one client)", "p50", "p99", "p50 ratio");
  const auto row = [](const char* name, Times& t, double base_p50) {
    const double p50 = t.at(0.5);
    std::printf("%-36s %9.1f us %9.1f us %8.2fx\n", name, p50, t.at(0.99), p50 / base_p50);
  };
  const double base_list_p50 = base_list.at(0.5), base_call_p50 = base_call.at(0.5);
  row("tools/list  SDK baseline (Node)", base_list, base_list_p50);
  row("tools/list  orv-core", ours_list, base_list_p50);
  row("list_dir    SDK baseline (Node)", base_call, base_call_p50);
  row("list_dir    orv-core", ours_call, base_call_p50);

  ours.child.close_stdin();
  base.child.close_stdin();
  (void)ours.child.wait();
  (void)base.child.wait();
  std::error_code ec;
  fs::remove_all(project, ec);
  return 0;
}
