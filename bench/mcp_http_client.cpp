// What one tools/call costs through orv's Streamable HTTP transport: the
// reference MCP server's `echo` (server-everything in its streamableHttp
// mode on loopback) on an initialized HttpMCPConnection, call after call,
// beside the SDK's own client calling the same tool of the same server
// process (tests/interop/baseline_http_client.mjs), measured in the same run.
// Reported as median and p90 per call and the ratio of the medians.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_mcp_http_client [calls]
// Needs node on PATH and the interop packages installed (scripts/setup.sh).
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_echo_bench.h"
#include "mcp_client/http_connection.h"
#include "process/spawn.h"

using namespace orv::bench;

namespace {

using Clock = std::chrono::steady_clock;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The reference server on `port`, once it says it listens.
orv::process::Child start_server(const std::string& script, int port) {
  orv::process::SpawnOptions options;
  options.argv = {"node", script, "streamableHttp"};
  options.env = {{"PORT", std::to_string(port)}};
  options.in = orv::process::Stdio::null;
  options.out = orv::process::Stdio::null;
  options.err = orv::process::Stdio::pipe;
  auto child = orv::process::spawn(options);
  if (!child) die(child.error().chain());
  std::string text;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (text.find("listening on port") == std::string::npos) {
    if (Clock::now() > end) die("the server did not start: " + text);
    pollfd p{child->stderr_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(child->stderr_fd(), buf, sizeof buf);
    if (n <= 0) die("the server ended: " + text);
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::move(*child);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int warmup = 50;
  if (calls < 1) die("calls must be at least 1");
  const std::string interop = ORV_INTEROP_DIR;
  const int port = free_port();
  auto server = start_server(interop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js", port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";

  orv::mcp_client::HttpMCPConnection connection(url, orv::mcp_client::HttpTransportMode::Http);
  const auto orv = time_echo_calls(connection, calls, warmup);
  const auto sdk = baseline_calls(
      {"node", interop + "/baseline_http_client.mjs", url, std::to_string(calls), std::to_string(warmup)});
  (void)server.kill(SIGTERM);
  (void)server.wait();

  report("tools/call echo over Streamable HTTP", "orv HttpMCPConnection", calls, warmup, orv, sdk);
  return 0;
}
