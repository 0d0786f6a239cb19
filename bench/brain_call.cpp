// What the brain loader's guarded call costs over the bare call it wraps:
// the reference MCP server's `echo` through BrainLoader::execute_tool_call
// (catalogue and session look-ups, stored rules, hooks, the hold, the phone
// gate, the audited call) against a direct tools/call on the same pooled
// connection. The two alternate call by call in one run, so both see the
// same machine; reported as median and p99 per call and the ratio of the
// medians.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_brain_call [calls of each]
// Needs node on PATH and the interop packages installed (scripts/setup.sh).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_echo_bench.h"

using namespace orv::bench;
namespace fs = std::filesystem;

namespace {

void check_echo(const nlohmann::json& result) {
  if (result["content"][0]["text"] != "Echo: hi") die("unexpected answer " + result.dump());
}

template <typename Call>
double time_one(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int warmup = 10;
  if (calls < 1) die("calls must be at least 1");
  const std::string interop = ORV_INTEROP_DIR;
  const std::string server = interop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

  char folder[] = "/tmp/orv-bench-brain-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path project = folder;
  fs::create_directories(project / ".orv");
  ::setenv("ORV_PROJECT_PATH", folder, 1);
  ::unsetenv("DEBUG");
  ::unsetenv("ORV_CONVERSATION_SCOPE");

  std::vector<double> guarded, direct;
  {
    auto db = orv::db::Database::new_((project / "orv-core.db").string());
    if (!db) die("open: " + db.error().chain());
    using Type = orv::db::MCPConnectionType;
    if (auto id = (*db)->upsert_server("everything", Type(Type::STDIO{"node", {server, "stdio"}}), std::nullopt); !id)
      die("register: " + id.error().chain());
    auto pool = orv::connection_pool::ConnectionPool::new_(*db);
    auto loader = orv::brain_loader::BrainLoader::new_(*db, project, pool);
    const nlohmann::json arguments = {{"message", "hi"}};
    const std::string given = arguments.dump();

    auto guarded_call = [&] {
      auto outcome = loader->execute_tool_call("everything", "echo", "echo hi", given, nullptr, false);
      if (!outcome) die("guarded call: " + outcome.error().chain());
      check_echo(outcome->first);
    };
    auto direct_call = [&] {
      auto client = pool->get_connection("everything");
      if (!client) die("get_connection: " + client.error().chain());
      auto result = client->call_tool("echo", arguments);
      if (!result) die("call: " + result.error().chain());
      check_echo(*result);
      pool->return_connection("everything", std::move(*client));
    };
    for (int i = 0; i < warmup; ++i) {
      guarded_call();
      direct_call();
    }
    for (int i = 0; i < calls; ++i) {
      // Which goes first alternates too, so neither always follows the other.
      if (i % 2 == 0) {
        guarded.push_back(time_one(guarded_call));
        direct.push_back(time_one(direct_call));
      } else {
        direct.push_back(time_one(direct_call));
        guarded.push_back(time_one(guarded_call));
      }
    }
    pool->release_all();
  }
  fs::remove_all(project);

  std::printf("echo of server-everything over stdio: %d guarded and %d direct calls, alternating, after %d warm-up "
              "pairs\n",
              calls, calls, warmup);
  std::printf("%-36s %12s %12s\n", "call", "median us", "p99 us");
  std::printf("%-36s %12.1f %12.1f\n", "guarded (execute_tool_call)", quantile(guarded, 0.5), quantile(guarded, 0.99));
  std::printf("%-36s %12.1f %12.1f\n", "direct (tools/call, same connection)", quantile(direct, 0.5),
              quantile(direct, 0.99));
  std::printf("ratio guarded/direct median: %.4f\n", quantile(guarded, 0.5) / quantile(direct, 0.5));
  return 0;
}
