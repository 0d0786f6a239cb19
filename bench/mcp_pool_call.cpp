// What a tools/call through the connection pool costs against the same call
// on a child started for it: the reference MCP server's `echo`, taken from
// the pool and given back call after call (one child, one handshake), beside
// the one-shot client that starts the server, shakes hands, calls and ends
// the child each time. Reported as median and p90 per call and the ratio of
// the medians.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_mcp_pool_call [pooled calls] [one-shot calls]
// Needs node on PATH and the interop packages installed (scripts/setup.sh).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/one_shot.h"
#include "mcp_echo_bench.h"

using namespace orv::bench;
namespace fs = std::filesystem;

namespace {

void check_echo(const orv::Result<nlohmann::json>& result) {
  if (!result) die("call: " + result.error().chain());
  if ((*result)["content"][0]["text"] != "Echo: hi") die("unexpected answer " + result->dump());
}

template <typename Call>
std::vector<double> time_calls(int calls, int warmup, Call call) {
  for (int i = 0; i < warmup; ++i) call();
  std::vector<double> us;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int pooled_calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int one_shot_calls = argc > 2 ? std::atoi(argv[2]) : 20;
  const int warmup = 5;
  if (pooled_calls < 1 || one_shot_calls < 1) die("calls must be at least 1");
  const std::string interop = ORV_INTEROP_DIR;
  const std::string server = interop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

  char folder[] = "/tmp/orv-bench-pool-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path project = folder;
  fs::create_directories(project / ".orv");
  ::setenv("ORV_PROJECT_PATH", folder, 1);
  ::unsetenv("DEBUG");

  std::vector<double> pooled, one_shot;
  {
    auto db = orv::db::Database::new_((project / "orv-core.db").string());
    if (!db) die("open: " + db.error().chain());
    using Type = orv::db::MCPConnectionType;
    if (auto id = (*db)->upsert_server("everything", Type(Type::STDIO{"node", {server, "stdio"}}), std::nullopt); !id)
      die("register: " + id.error().chain());
    auto pool = orv::connection_pool::ConnectionPool::new_(*db);
    const nlohmann::json arguments = {{"message", "hi"}};
    pooled = time_calls(pooled_calls, warmup, [&] {
      auto client = pool->get_connection("everything");
      if (!client) die("get_connection: " + client.error().chain());
      check_echo(client->call_tool("echo", arguments));
      pool->return_connection("everything", std::move(*client));
    });
    one_shot = time_calls(one_shot_calls, 1, [&] {
      auto client = orv::mcp_client::spawn_stdio_server("node", {server, "stdio"});
      if (!client) die("spawn: " + client.error().chain());
      check_echo(orv::mcp_client::call_tool(*client, "echo", arguments));
    });
  }
  fs::remove_all(project);

  std::printf("tools/call echo over stdio: %d pooled calls after %d warm-up calls, %d one-shot calls\n",
              pooled_calls, warmup, one_shot_calls);
  std::printf("%-24s %12s %12s\n", "client", "median us", "p90 us");
  std::printf("%-24s %12.1f %12.1f\n", "pooled (ConnectionPool)", quantile(pooled, 0.5), quantile(pooled, 0.9));
  std::printf("%-24s %12.1f %12.1f\n", "one-shot (MCPClient)", quantile(one_shot, 0.5), quantile(one_shot, 0.9));
  std::printf("ratio pooled/one-shot median: %.4f\n", quantile(pooled, 0.5) / quantile(one_shot, 0.5));
  return 0;
}
