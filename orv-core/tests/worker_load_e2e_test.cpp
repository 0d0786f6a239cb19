// The load test of the real warm worker (suite WorkerLoad): one `worker
// start` in a temporary project, sixteen clients for thirty seconds, each
// alternating `ping` and a warm `tool` call of the fixture MCP server's echo
// over connections of its own. Every request gets its reply, every reply is
// right, one server child serves all the calls, and the worker's open
// descriptors stay where they were after the warm-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/daemon_harness.h"
#include "support/live_process.h"
#include "support/server_commands.h"
#include "support/worker_project.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::wait_until;

constexpr auto kUp = 60s;  // a sanitised build takes its time to start
constexpr int kClients = 16;
constexpr auto kLoad = 30s;
constexpr std::string_view kMarker = "fixture_server.mjs";
// Descriptors the worker may hold at the end beyond its count after the
// warm-up, while idle both times: its background tasks open database
// handles of their own on their first rounds (SQLite's file, WAL and
// shared-memory descriptors each), and a connection it answered a moment
// ago may not be closed on its side yet. A leak of one descriptor per
// request would pass this by tens of thousands.
constexpr int kDescriptorSlack = 8;

// What one client saw.
struct ClientTally {
  long sent = 0;
  long replies = 0;
  long wrong = 0;
  std::string first_fault;
  void fault(const std::string& what) {
    ++wrong;
    if (first_fault.empty()) first_fault = what;
  }
};

// One ping and one echo call, tallied.
void ping_and_echo(const fs::path& root, int client, long n, ClientTally& tally) {
  ++tally.sent;
  auto pong = testing::worker_request(root, R"({"cmd":"ping"})");
  if (pong) ++tally.replies;
  if (!pong || !pong->is_object() || pong->value("stdout", "") != "pong" || pong->value("code", -1) != 0) {
    tally.fault("ping: " + (pong ? pong->dump() : std::string("no reply")));
  }
  const std::string text = "client " + std::to_string(client) + " call " + std::to_string(n);
  const json request = {{"cmd", "tool"},
                        {"args", {{"server", "fixture"}, {"tool", "echo"}, {"arguments", {{"text", text}}}}}};
  ++tally.sent;
  auto echoed = testing::worker_request(root, request.dump());
  if (echoed) ++tally.replies;
  if (!echoed || !echoed->is_object() || echoed->value("code", -1) != 0) {
    tally.fault("tool: " + (echoed ? echoed->dump() : std::string("no reply")));
    return;
  }
  const json result = json::parse(echoed->value("stdout", ""), nullptr, false);
  const bool right = result.is_object() && result.contains("content") && result["content"].is_array() &&
                     !result["content"].empty() && result["content"][0].value("text", "") == "Echo: " + text;
  if (!right) tally.fault("tool: " + echoed->dump());
}

// `kClients` threads, each running ping_and_echo until `until`, or `rounds`
// times when given.
std::vector<ClientTally> drive(const fs::path& root, std::chrono::steady_clock::time_point until, long rounds = -1) {
  std::vector<ClientTally> tallies(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (long n = 0; rounds < 0 ? std::chrono::steady_clock::now() < until : n < rounds; ++n)
        ping_and_echo(root, c, n, tallies[static_cast<std::size_t>(c)]);
    });
  }
  for (auto& t : clients) t.join();
  return tallies;
}

// Kills the server children a failed test may leave behind its worker.
struct KillLeftovers {
  std::set<pid_t> pids;
  ~KillLeftovers() {
    for (pid_t pid : pids)
      if (testing::process_alive(static_cast<std::uint32_t>(pid))) ::kill(pid, SIGKILL);
  }
};

class WorkerLoad : public testing::ServerCommandsTest {};

TEST_F(WorkerLoad, SixteenClientsForThirtySecondsOfPingAndWarmToolCalls) {
  const fs::path root = dir_.path();
  add("fixture", "node", {testing::kFixtureServer});
  fs::create_directories(root / ".orv");
  testing::DaemonProcess worker(root, {"worker", "start"},
                                {{"ORV_AUTO_UPDATE", "off"},
                                 {"ORT_DYLIB_PATH", std::nullopt},
                                 {"ORV_MODEL_CACHE_DIR", (root / "no-models").string()},
                                 {"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"}});
  ASSERT_TRUE(worker.started());
  ASSERT_TRUE(wait_until([&] { return worker.wait_exit(0ms) || testing::worker_pongs(root); }, kUp))
      << worker.stderr_text();
  ASSERT_FALSE(worker.wait_exit(0ms)) << worker.stderr_text();

  // Warm-up: every client a few rounds, so the server child, the threads
  // and the database handles exist before the first count.
  const auto warm = drive(root, {}, 5);
  for (const auto& t : warm) ASSERT_EQ(t.wrong, 0) << t.first_fault << "\n" << worker.stderr_text();
  const auto children = testing::descendants_with(worker.pid(), kMarker);
  KillLeftovers leftovers{children};
  ASSERT_EQ(children.size(), 1u) << worker.stderr_text();
  std::this_thread::sleep_for(500ms);
  const int fds_after_warmup = testing::open_fd_count(worker.pid());
  ASSERT_GT(fds_after_warmup, 0);

  const auto tallies = drive(root, std::chrono::steady_clock::now() + kLoad);
  long sent = 0, replies = 0;
  for (int c = 0; c < kClients; ++c) {
    const ClientTally& t = tallies[static_cast<std::size_t>(c)];
    EXPECT_EQ(t.wrong, 0) << "client " << c << ": " << t.first_fault;
    EXPECT_EQ(t.sent, t.replies) << "client " << c;
    EXPECT_GT(t.sent, 0) << "client " << c;
    sent += t.sent;
    replies += t.replies;
  }
  EXPECT_EQ(sent, replies);

  ASSERT_FALSE(worker.wait_exit(0ms)) << worker.stderr_text();
  EXPECT_EQ(testing::descendants_with(worker.pid(), kMarker), children);
  // The connections of the last requests close on the worker's side a
  // moment after their replies.
  int fds_at_end = testing::open_fd_count(worker.pid());
  wait_until(
      [&] {
        fds_at_end = testing::open_fd_count(worker.pid());
        return fds_at_end <= fds_after_warmup + kDescriptorSlack;
      },
      3s);
  std::cout << "[load] " << sent << " requests in " << kLoad.count() << " s from " << kClients
            << " clients; worker descriptors " << fds_after_warmup << " after the warm-up, " << fds_at_end
            << " at the end\n";
  EXPECT_LE(fds_at_end, fds_after_warmup + kDescriptorSlack)
      << "after the warm-up: " << fds_after_warmup << "\n"
      << testing::open_fd_targets(worker.pid());

  // And it still ends in order, taking its child along.
  worker.signal(SIGTERM);
  EXPECT_EQ(worker.wait_exit(10s), std::optional<int>(143)) << worker.stderr_text();
  EXPECT_TRUE(testing::gone_within(static_cast<std::uint32_t>(*children.begin()), 5s));
}

}  // namespace
}  // namespace orv
