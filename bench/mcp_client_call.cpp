// What one tools/call costs through orv's stdio transport: the reference
// MCP server's `echo` on a connected StdioMCPConnection, call after call,
// beside the SDK's own client calling the same tool of the same server over
// stdio (tests/interop/baseline_stdio_client.mjs), measured in the same run.
// Reported as median and p90 per call and the ratio of the medians.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_mcp_client_call [calls]
// Needs node on PATH and the interop packages installed (scripts/setup.sh).
#include <cstdlib>
#include <string>

#include "mcp_echo_bench.h"
#include "mcp_client/stdio_connection.h"

using namespace orv::bench;

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int warmup = 50;
  if (calls < 1) die("calls must be at least 1");
  const std::string interop = ORV_INTEROP_DIR;
  const std::string server = interop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

  orv::mcp_client::StdioMCPConnection connection("node", {server}, std::nullopt, {});
  const auto orv = time_echo_calls(connection, calls, warmup);
  const auto sdk = baseline_calls(
      {"node", interop + "/baseline_stdio_client.mjs", std::to_string(calls), std::to_string(warmup)});

  report("tools/call echo over stdio", "orv StdioMCPConnection", calls, warmup, orv, sdk);
  return 0;
}
