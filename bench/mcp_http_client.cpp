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

#include "mcp_client/http_connection.h"
#include "process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_mcp_http_client: %s\n", what.c_str());
  std::exit(1);
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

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

std::vector<double> orv_calls(const std::string& url, int calls, int warmup) {
  orv::mcp_client::HttpMCPConnection connection(url, orv::mcp_client::HttpTransportMode::Http);
  if (auto s = connection.connect(); !s) die("connect: " + s.error().message());
  if (auto r = connection.initialize(); !r) die("initialize: " + r.error().message());
  if (auto s = connection.send_notification(); !s) die("initialized: " + s.error().message());
  const nlohmann::json arguments = {{"message", "hi"}};
  auto call = [&] {
    auto result = connection.call_tool("echo", arguments);
    if (!result) die("call: " + result.error().message());
    if ((*result)["content"][0]["text"] != "Echo: hi") die("unexpected answer " + result->dump());
  };
  for (int i = 0; i < warmup; ++i) call();
  std::vector<double> us;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

std::vector<double> baseline_calls(const std::string& script, const std::string& url, int calls, int warmup) {
  orv::process::SpawnOptions options;
  options.argv = {"node", script, url, std::to_string(calls), std::to_string(warmup)};
  options.out = orv::process::Stdio::pipe;
  auto output = orv::process::run(options);
  if (!output) die("baseline: " + output.error().message());
  if (!output->status.success()) die("baseline exited with " + std::to_string(output->status.code));
  return nlohmann::json::parse(output->out).at("us").get<std::vector<double>>();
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

  const auto orv = orv_calls(url, calls, warmup);
  const auto sdk = baseline_calls(interop + "/baseline_http_client.mjs", url, calls, warmup);
  (void)server.kill(SIGTERM);
  (void)server.wait();

  std::printf("tools/call echo over Streamable HTTP, %d calls after %d warm-up calls\n", calls, warmup);
  std::printf("%-24s %10s %10s\n", "client", "median us", "p90 us");
  std::printf("%-24s %10.1f %10.1f\n", "orv HttpMCPConnection", quantile(orv, 0.5), quantile(orv, 0.9));
  std::printf("%-24s %10.1f %10.1f\n", "SDK Client (Node)", quantile(sdk, 0.5), quantile(sdk, 0.9));
  std::printf("ratio orv/SDK median: %.2f\n", quantile(orv, 0.5) / quantile(sdk, 0.5));
  return 0;
}
