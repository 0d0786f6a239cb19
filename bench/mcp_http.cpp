// What a tools/list and a qc_workspace_list_dir round trip cost over
// loopback HTTP, orv-core mcp-server --http against the baseline: the SDK's
// McpServer over its Streamable HTTP server transport (Node, stateless, JSON
// replies) serving the same 29 definitions, taken from orv-core's own
// tools/list answer, and the same listing of a 200-file folder. One client
// on one kept-alive connection, one request at a time; medians and p99 of
// the per-request times, orv-core's as a ratio of the baseline's. The two
// servers take turns in rounds so that drift of the machine falls on both.
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_mcp_http path/to/orv-core [requests]
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_mcp_http: %s\n", what.c_str());
  std::exit(1);
}

struct Server {
  orv::process::Child child;
  int port = 0;
};

// Starts a server and reads its port from the first line on standard error
// that `pattern` matches.
Server start(std::vector<std::string> argv, const fs::path& project, const std::regex& pattern) {
  orv::process::SpawnOptions options;
  options.argv = std::move(argv);
  options.cwd = project;
  options.env = {{"ORV_PROJECT_PATH", project.string()}};
  options.in = orv::process::Stdio::null;
  options.out = orv::process::Stdio::null;
  options.err = orv::process::Stdio::pipe;
  auto child = orv::process::spawn(options);
  if (!child) die(child.error().chain());
  Server server{std::move(*child)};
  std::string text;
  std::smatch m;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!std::regex_search(text, m, pattern)) {
    if (Clock::now() > end) die("no start-up line: " + text);
    pollfd fd{server.child.stderr_fd(), POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(server.child.stderr_fd(), buf, sizeof buf);
    if (n <= 0) die("a server ended: " + text);
    text.append(buf, static_cast<std::size_t>(n));
  }
  server.port = std::stoi(m[1]);
  return server;
}

struct Times {
  std::vector<double> us;
  double at(double q) {
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  }
};

struct Endpoint {
  httplib::Client client;
  httplib::Headers headers;
  Endpoint(int port, const std::string& token) : client("127.0.0.1", port) {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    headers = {{"Accept", "application/json, text/event-stream"}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  }
  std::string post(const std::string& body) {
    auto res = client.Post("/mcp", headers, body, "application/json");
    if (!res || res->status != 200) die("a failed request: " + (res ? res->body : httplib::to_string(res.error())));
    return res->body;
  }
};

void time_requests(Endpoint& endpoint, const std::string& request, int count, Times& into) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const std::string reply = endpoint.post(request);
    into.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (reply.find("\"result\"") == std::string::npos) die("a failed reply: " + reply.substr(0, 200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_mcp_http path/to/orv-core [requests]");
  const fs::path orv = fs::absolute(argv[1]);
  const int requests = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;

  const fs::path project = fs::temp_directory_path() / ("orv-bench-mcp-http-" + std::to_string(::getpid()));
  fs::create_directories(project / "fixture");
  for (int i = 0; i < 200; ++i) std::ofstream(project / "fixture" / ("file-" + std::to_string(i) + ".txt")) << i;

  Server ours = start({orv.string(), "mcp-server", "--http", "--port", "0"}, project,
                      std::regex(R"(MCP egress on http://127\.0\.0\.1:(\d+)/mcp)"));
  std::ifstream token_file(project / ".orv" / "console.token");
  std::string token;
  token_file >> token;
  Endpoint ours_end(ours.port, token);
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
  ours_end.post(init);
  auto listed = orv::util::parse_json(ours_end.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  if (!listed || !(*listed)["result"]["tools"].is_array()) die("orv-core's tools/list");
  std::ofstream(project / "tools.json") << (*listed)["result"]["tools"].dump();

  Server base = start({"node", std::string(ORV_INTEROP_DIR) + "/baseline_http_server.mjs",
                       (project / "tools.json").string()},
                      project, std::regex(R"(listening on (\d+))"));
  Endpoint base_end(base.port, "");
  base_end.post(init);

  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"qc_workspace_list_dir","arguments":{"path":"fixture"}}})";
  Times ours_list, base_list, ours_call, base_call;
  const int rounds = 10, per_round = std::max(1, requests / rounds);
  time_requests(ours_end, list, 50, ours_list);  // warm-up, dropped
  time_requests(base_end, list, 50, base_list);
  ours_list.us.clear();
  base_list.us.clear();
  for (int r = 0; r < rounds; ++r) {
    time_requests(ours_end, list, per_round, ours_list);
    time_requests(base_end, list, per_round, base_list);
    time_requests(ours_end, call, per_round, ours_call);
    time_requests(base_end, call, per_round, base_call);
  }

  std::printf("%-36s %12s %12s %9s\n", "HTTP round trip (one client)", "p50", "p99", "p50 ratio");
  const auto row = [](const char* name, Times& t, double base_p50) {
    const double p50 = t.at(0.5);
    std::printf("%-36s %9.1f us %9.1f us %8.2fx\n", name, p50, t.at(0.99), p50 / base_p50);
  };
  const double base_list_p50 = base_list.at(0.5), base_call_p50 = base_call.at(0.5);
  row("tools/list  SDK baseline (Node)", base_list, base_list_p50);
  row("tools/list  orv-core", ours_list, base_list_p50);
  row("list_dir    SDK baseline (Node)", base_call, base_call_p50);
  row("list_dir    orv-core", ours_call, base_call_p50);

  (void)ours.child.kill(SIGTERM);
  (void)base.child.kill(SIGTERM);
  (void)ours.child.wait();
  (void)base.child.wait();
  std::error_code ec;
  fs::remove_all(project, ec);
  return 0;
}
