// A process that holds an MCP server child and ends with it still held,
// under the exit hooks orv-core arms (the at-exit hook and the termination
// task). Usage: orv_mcp_holder exit|wait <fixture args...>: connects to
// `node <fixture args...>`, prints "ready" and then returns from main
// (exit) or waits for a signal (wait).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/entry.h"
#include "mcp_client/stdio_connection.h"
#include "util/json_instances.h"

// Reachable to the end, so the leak check does not count it.
orv::mcp_client::StdioMCPConnection* held = nullptr;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  orv::cli::arm_safety_nets(std::filesystem::current_path(), false);
  std::vector<std::string> args(argv + 2, argv + argc);
  // Held until the process ends: nothing releases it.
  held = new orv::mcp_client::StdioMCPConnection("node", args, std::nullopt, {});
  if (!held->connect() || !held->initialize()) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::strcmp(argv[1], "wait") == 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}
