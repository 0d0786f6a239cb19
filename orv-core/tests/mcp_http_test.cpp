// `orv-core mcp-server --http` as a process: its start-up lines, a taken
// port, and eight clients at once on loopback with their ceilings, while a
// slow command runs.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "assistant_clients/registry.h"
#include "db/database.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;


// Captures the port, which is known only from this line when the server was asked for port 0. The
// closing newline keeps a half-read line from matching with a cut-off port.
const std::regex kEgressLine(
    R"(\[orv-mcp\] MCP egress on http://127\.0\.0\.1:(\d+)/mcp \(profile: full, vault: portable\)\n)");
const std::string kTokenLine =
    "[orv-mcp] token: .orv/console.token \u2014 clients authenticate with Bearer\n";

// A running server. Port 0 means that the egress line was not found, so tests check it before
// connecting; they also have to stop and reap the child themselves.
struct Served {
  process::Child child;
  std::uint16_t port = 0;
  std::string err;
};

// By default the kernel picks the port, so tests do not collide. The fixed words go in front of
// the caller's, giving "mcp-server --http --port 0".
Served start(const TempDir& dir, std::vector<std::string> args = {"--port", "0"}) {
  args.insert(args.begin(), {"mcp-server", "--http"});
  auto child = process::spawn(orv_spawn_options(args, in_project(dir.path())));
  EXPECT_TRUE(child) << child.error().chain();
  Served served{std::move(*child), 0, {}};
  // The token line is printed last, so once it has arrived the egress line with the port is in the
  // text as well. The wait is limited to 20 seconds.
  served.err = read_err_until(served.child, 20s, [](const std::string& t) {
    return t.find(kTokenLine) != std::string::npos;
  });
  std::smatch m;
  if (std::regex_search(served.err, m, kEgressLine)) served.port = std::stoi(m[1]);
  return served;
}

// The second server is given the port the first one holds, so its failure is certain.
TEST(McpHttpServe, StartLinesAndATakenPort) {
  TempDir dir;
  Served first = start(dir);
  ASSERT_NE(first.port, 0) << first.err;
  // The egress line comes first, then the token line, and nothing else.
  EXPECT_EQ(first.err, "[orv-mcp] MCP egress on http://127.0.0.1:" + std::to_string(first.port) +
                           "/mcp (profile: full, vault: portable)\n" + kTokenLine);

  auto second = run_orv({"mcp-server", "--http", "--port", std::to_string(first.port)},
                        in_project(dir.path()));
  EXPECT_EQ(second.code, 1);
  // The second process must fail before it announces an address it does not serve.
  EXPECT_EQ(second.err.find("[orv-mcp]"), std::string::npos) << second.err;
  EXPECT_TRUE(second.err.starts_with("Error: cannot listen on 127.0.0.1:" +
                                     std::to_string(first.port) + ": Address already in use"))
      << second.err;

  httplib::Client client("127.0.0.1", first.port);
  // Sent without a token: the health route answers without one.
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "{\"ok\":true,\"service\":\"orv-mcp-egress\"}\n");
  first.child.kill(SIGTERM);
  (void)first.child.wait();
}

// The waits add up to about 34 seconds: 2 before the slow command, 5 while it runs, then 27. That
// stays below the minute the ceiling is counted over, so no client's allowance should be renewed
// midway.
TEST(McpHttpServe, EightClientsForThirtySecondsWithTheirCeilings) {
  TempDir dir;
  constexpr int kClients = 8;
  constexpr int kCeiling = 40;
  std::vector<std::string> tokens;
  {
    // The tokens are minted straight into the registry before the server starts, each with the
    // same ceiling, and the block drops the handle first.
    auto db = db::Database::new_((dir.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    for (int i = 0; i < kClients; ++i) {
      auto token = assistant_clients::mint_client(**db, "load-" + std::to_string(i), "load", "full",
                                            "portable", kCeiling);
      ASSERT_TRUE(token) << token.error().chain();
      tokens.push_back(*token);
    }
  }
  dir.write("fixture/a.txt", "a");
  Served served = start(dir);
  ASSERT_NE(served.port, 0) << served.err;
  // Can only be read once the server is up, because start-up puts the file there.
  const std::string owner = read_file(dir.path() / ".orv" / "console.token");

  auto post = [&](httplib::Client& c, const std::string& token, const json& body) {
    return c.Post("/mcp", {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
  };

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Each worker writes only to its own slot and the vectors are never resized, so they need no
  // lock; they are read after the joins. Only stop and failures are shared between threads.
  std::vector<int> allowed(kClients, 0), limited(kClients, 0), listings(kClients, 0);
  std::vector<std::string> first_failure(kClients);
  std::vector<std::thread> workers;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop goes on changing it; everything else outlives the
    // threads and is shared by reference.
    workers.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", served.port);
      c.set_read_timeout(30s);
      int id = 0;
      while (!stop) {
        auto list = post(c, tokens[i], {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/list"}});
        // Listing tools must keep working after the ceiling is reached, so a 429 here counts as a
        // failure.
        if (!list || list->status != 200 ||
            json::parse(list->body)["result"]["tools"].size() != 29) {
          if (failures++ == 0 || first_failure[i].empty())
            first_failure[i] = list ? list->body : httplib::to_string(list.error());
          continue;
        }
        ++listings[i];
        auto call = post(c, tokens[i],
                         {{"jsonrpc", "2.0"},
                          {"id", ++id},
                          {"method", "tools/call"},
                          {"params", {{"name", "qc_workspace_list_dir"}, {"arguments", {{"path", "fixture"}}}}}});
        // A tool that fails still answers with status 200, so isError is checked too; such an
        // answer goes to the failures, not to the allowed calls.
        if (call && call->status == 200 && !json::parse(call->body)["result"].value("isError", false))
          ++allowed[i];
        else if (call && call->status == 429)
          ++limited[i];
        else {
          ++failures;
          if (first_failure[i].empty()) first_failure[i] = call ? call->body : httplib::to_string(call.error());
        }
      }
    });
  }

  // Meanwhile the owner's slow command must not hold up a ping.
  std::this_thread::sleep_for(2s);
  std::thread slow([&] {
    httplib::Client c("127.0.0.1", served.port);
    c.set_read_timeout(30s);
    auto res = post(c, owner,
                    {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params", {{"name", "qc_workspace_run_command"}, {"arguments", {{"command", "sleep 5"}}}}}});
    EXPECT_TRUE(res && res->status == 200);
  });
  // Gives the command time to start, so the ping falls inside its 5 seconds.
  std::this_thread::sleep_for(1s);
  {
    httplib::Client c("127.0.0.1", served.port);
    const auto started = std::chrono::steady_clock::now();
    auto ping = post(c, owner, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // If the ping had to wait for the command, it would take about 4 seconds, far above this
    // limit.
    EXPECT_LT(took, 100ms);
  }
  slow.join();

  std::this_thread::sleep_for(27s);
  // Workers look at the flag only between rounds, so each finishes its current pair of requests
  // before it ends.
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(first_failure[i].empty()) << first_failure[i];
    // Thirty seconds lie inside one window: the ceiling exactly, then 429s.
    EXPECT_EQ(allowed[i], kCeiling) << "client " << i;
    EXPECT_GT(limited[i], 0) << "client " << i;
    // More listings than the ceiling allows calls: proof that tools/list is not counted against
    // it.
    EXPECT_GT(listings[i], kCeiling) << "client " << i;
  }
  served.child.kill(SIGTERM);
  (void)served.child.wait();
}

}  // namespace
}  // namespace orv::testing
