// What one tools/call costs through orv's stdio transport: the reference
// MCP server's `echo` on a connected StdioMCPConnection, call after call,
// beside the SDK's own client calling the same tool of the same server over
// stdio (tests/interop/baseline_stdio_client.mjs), measured in the same run.
// Reported as median and p90 per call and the ratio of the medians.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_mcp_client_call [calls]
// Needs node on PATH and the interop packages installed (scripts/setup.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_client/stdio_connection.h"
#include "process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_mcp_client_call: %s\n", what.c_str());
  std::exit(1);
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

std::vector<double> orv_calls(const std::string& server, int calls, int warmup) {
  orv::mcp_client::StdioMCPConnection connection("node", {server}, std::nullopt, {});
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

std::vector<double> baseline_calls(const std::string& script, int calls, int warmup) {
  orv::process::SpawnOptions options;
  options.argv = {"node", script, std::to_string(calls), std::to_string(warmup)};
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
  const std::string server = interop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

  const auto orv = orv_calls(server, calls, warmup);
  const auto sdk = baseline_calls(interop + "/baseline_stdio_client.mjs", calls, warmup);

  std::printf("tools/call echo over stdio, %d calls after %d warm-up calls\n", calls, warmup);
  std::printf("%-22s %10s %10s\n", "client", "median us", "p90 us");
  std::printf("%-22s %10.1f %10.1f\n", "orv StdioMCPConnection", quantile(orv, 0.5), quantile(orv, 0.9));
  std::printf("%-22s %10.1f %10.1f\n", "SDK Client (Node)", quantile(sdk, 0.5), quantile(sdk, 0.9));
  std::printf("ratio orv/SDK median: %.2f\n", quantile(orv, 0.5) / quantile(sdk, 0.5));
  return 0;
}
