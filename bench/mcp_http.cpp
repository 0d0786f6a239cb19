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
#include "mcp_bench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::die;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_mcp_http path/to/orv-core [requests]");
  const fs::path orv = fs::absolute(argv[1]);
  const int requests = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;

  const fs::path project = orv::bench::make_project("orv-bench-mcp-http-");

  Server ours = start({orv.string(), "mcp-server", "--http", "--port", "0"}, project,
                      std::regex(R"(MCP egress on http://127\.0\.0\.1:(\d+)/mcp)"));
  std::ifstream token_file(project / ".orv" / "console.token");
  std::string token;
  token_file >> token;
  Endpoint ours_end(ours.port, token);
  const std::string init = orv::bench::kInitializeRequest;
  ours_end.post(init);
  orv::bench::write_tools_file(project, ours_end.post(orv::bench::kFirstListRequest));

  Server base = start({"node", std::string(ORV_INTEROP_DIR) + "/baseline_http_server.mjs",
                       (project / "tools.json").string()},
                      project, std::regex(R"(listening on (\d+))"));
  Endpoint base_end(base.port, "");
  base_end.post(init);

  orv::bench::compare("HTTP round trip (one client)", requests,
                       [&](const std::string& r) { return ours_end.post(r); },
                       [&](const std::string& r) { return base_end.post(r); });

  (void)ours.child.kill(SIGTERM);
  (void)base.child.kill(SIGTERM);
  (void)ours.child.wait();
  (void)base.child.wait();
  std::error_code ec;
  fs::remove_all(project, ec);
  return 0;
}
