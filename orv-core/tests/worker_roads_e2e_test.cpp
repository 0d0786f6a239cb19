// The roads that reach the real warm worker, on the built orv-core in a
// temporary project: `daemon ensure` leaves a daemon and a worker that both
// answer; a prompt the daemon auto-routes is answered by the worker's
// `brain` (a keyword-routed sentence whose tool is the fixture MCP server's
// forecast); `call` of a "daemon_stdio" server is answered by the worker's
// `tool` over the one fixture child its pool keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "records/mcp_catalogue.h"
#include "support/daemon_harness.h"
#include "support/gateway_fixture.h"
#include "support/live_process.h"
#include "support/server_commands.h"
#include "support/worker_project.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::EnvList;
using testing::RunResult;
using testing::wait_until;

constexpr auto kUp = 60s;  // a sanitised build takes its time to start

// How the servers' child processes are told apart on their command lines.
constexpr std::string_view kWeatherMarker = "fixture_server.mjs --routing-tools";
constexpr std::string_view kWarmMarker = "fixture_server.mjs --brain-tools";

class WorkerRoads : public testing::ServerCommandsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerCommandsTest::SetUp());
    root_ = dir_.path();
    fs::create_directories(root_ / ".orv" / "workspace");
    // "weather": the keyword "weather in paris" routes to its forecast; the
    // city is read after "in".
    std::ofstream(root_ / "extractors.toml") << "[extractors]\ncity = 'regex:in (\\w+)'\n";
    const std::int64_t weather = add("weather", "node", {testing::kFixtureServer, "--routing-tools"});
    const json forecast = {{"type", "object"},
                           {"properties", {{"city", {{"type", "string"}}}}},
                           {"required", {"city"}}};
    const std::vector<records::Tool> tools = {{"get_forecast", std::nullopt, forecast}};
    ASSERT_TRUE(db_->replace_server_tools(weather, tools));
    // "warm": kept alive by the worker.
    add("warm", "node", {testing::kFixtureServer, "--brain-tools"});
    testing::exec(*db_,
                  "DELETE FROM intent_mappings; "
                  "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
                  "VALUES ('weather in paris', 'weather', 'get_forecast', 90); "
                  "UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm';");
    auto memory = db::Database::new_memory((root_ / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    testing::make_gateway_db(root_);
  }
  void TearDown() override {
    // Stop what a failed test left running: first in order, then by force.
    if (!testing::orv_processes_in(root_).empty()) {
      (void)run({"daemon", "stop"});
      (void)run({"worker", "stop"});
    }
    testing::kill_project_processes(root_);
  }

  // What the daemon and the worker `daemon ensure` starts run with: no
  // model, no LLM router, no update check; the fixture servers they start
  // note their calls in calls_.
  EnvList stack_env() const {
    return {{"ORV_ROUTER_ENABLED", "0"},
            {"ORT_DYLIB_PATH", std::nullopt},
            {"ORV_MODEL_CACHE_DIR", (root_ / "no-models").string()},
            {"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"},
            {"ORV_AUTO_UPDATE", "off"},
            {"ORV_FIXTURE_CALL_LOG", calls_log().string()}};
  }
  // `daemon ensure`, then both sockets answering.
  void ensure_stack() {
    const RunResult ensured = run({"daemon", "ensure"}, stack_env());
    ASSERT_EQ(ensured.code, 0) << ensured.out << ensured.err;
    ASSERT_TRUE(wait_until([&] { return daemon_answers(); }, kUp)) << log();
    ASSERT_TRUE(wait_until([&] { return testing::worker_pongs(root_); }, kUp)) << log();
  }
  bool daemon_answers() const {
    auto reply = testing::exchange_raw(root_ / ".orv" / "daemon.sock", "{\"cmd\":\"status\"}\n", 10s);
    return reply && reply->find("\"ok\":true") != std::string::npos;
  }
  // The daemon's `prompt` request for `prompt`: the context it adds, or a
  // marked failure.
  std::string context_of(const std::string& prompt) const {
    const json hook = {{"prompt", prompt}};
    const json request = {{"cmd", "prompt"}, {"payload", {{"hook_json", hook.dump()}}}};
    auto raw = testing::exchange_raw(root_ / ".orv" / "daemon.sock", request.dump() + "\n", 15s);
    if (!raw || raw->empty()) return "<no reply>";
    const json reply = json::parse(*raw, nullptr, false);
    if (!reply.is_object() || reply.value("ok", false) != true) return "<failed> " + *raw;
    return reply["data"].value("additional_context", std::string("<no context>"));
  }
  // The log of both background processes (their standard error).
  std::string log() const { return testing::read_file(root_ / ".orv" / "system.log"); }
  fs::path calls_log() const { return root_ / "calls.jsonl"; }
  std::vector<json> calls_received() const {
    std::vector<json> out;
    std::ifstream in(calls_log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  pid_t worker_pid() const { return testing::pid_in(root_ / ".orv" / "worker.pid").value_or(-1); }

  fs::path root_;
};

TEST_F(WorkerRoads, DaemonEnsureLeavesADaemonAndAWorkerThatStopInOrder) {
  ASSERT_NO_FATAL_FAILURE(ensure_stack());
  const auto daemon = testing::pid_in(root_ / ".orv" / "daemon.pid");
  const auto worker = testing::pid_in(root_ / ".orv" / "worker.pid");
  ASSERT_TRUE(daemon && worker) << log();
  EXPECT_NE(*daemon, *worker);
  EXPECT_TRUE(process::process_running(static_cast<std::uint32_t>(*daemon)));
  EXPECT_TRUE(process::process_running(static_cast<std::uint32_t>(*worker)));
  const std::vector<std::string> args = process::read_cmdline(static_cast<std::uint32_t>(*worker));
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "worker");
  EXPECT_EQ(args[2], "start");

  auto pong = testing::worker_request(root_, R"({"cmd":"ping"})");
  ASSERT_TRUE(pong) << log();
  EXPECT_EQ(pong->value("stdout", ""), "pong");
  EXPECT_EQ(pong->value("code", -1), 0);
  EXPECT_TRUE(pong->contains("build") && (*pong)["build"].is_object()) << pong->dump();
  // Started in the background: its lines went to the project's log.
  EXPECT_NE(log().find("[qo worker] running at " + (root_ / ".orv" / "worker.sock").string()), std::string::npos)
      << log();

  const RunResult daemon_stop = run({"daemon", "stop"});
  EXPECT_EQ(daemon_stop.code, 0) << daemon_stop.err;
  EXPECT_TRUE(testing::gone_within(static_cast<std::uint32_t>(*daemon), 10s));
  const RunResult worker_stop = run({"worker", "stop"});
  EXPECT_EQ(worker_stop.code, 0) << worker_stop.err;
  EXPECT_EQ(worker_stop.err, "[worker] stopped pid " + std::to_string(*worker) + " (and its children)\n");
  EXPECT_TRUE(testing::gone_within(static_cast<std::uint32_t>(*worker), 10s));
  EXPECT_FALSE(fs::exists(root_ / ".orv" / "worker.pid"));
  EXPECT_TRUE(testing::orv_processes_in(root_).empty());
}

TEST_F(WorkerRoads, RoutedPromptIsAnsweredByTheWorkersBrain) {
  ASSERT_NO_FATAL_FAILURE(ensure_stack());
  // The hook waits for the worker only within its own budget; a first run
  // that outlasts it (the server's first start) is cached for the retry.
  std::string context;
  for (int attempt = 0; attempt < 10; ++attempt) {
    context = context_of("weather in paris");
    if (context.find("Forecast for paris: sunny") != std::string::npos) break;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_NE(context.find("### orv Tool Results (auto-routed"), std::string::npos) << context;
  EXPECT_NE(context.find("Forecast for paris: sunny"), std::string::npos) << context << "\n" << log();

  // The worker served it: its dispatcher's line and the brain's own, with
  // the memory prefetch skipped as the daemon asks.
  const std::string lines = log();
  EXPECT_NE(lines.find(" src=worker q="), std::string::npos) << lines;
  EXPECT_NE(lines.find(" cancelled=false reason="), std::string::npos) << lines;
  EXPECT_NE(lines.find("[brain-diag] total_ms="), std::string::npos) << lines;
  EXPECT_NE(lines.find(" skip_prefetch=true "), std::string::npos) << lines;
  // The forecast ran once per run in the worker's child, never in the
  // daemon's.
  const auto calls = calls_received();
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) EXPECT_EQ(c, json({{"arguments", {{"city", "paris"}}}, {"tool", "get_forecast"}}));
  const auto daemon = testing::pid_in(root_ / ".orv" / "daemon.pid");
  ASSERT_TRUE(daemon);
  EXPECT_TRUE(testing::descendants_with(*daemon, kWeatherMarker).empty());
  EXPECT_EQ(testing::descendants_with(worker_pid(), kWeatherMarker).size(), 1u);
}

TEST_F(WorkerRoads, CallOfADaemonStdioServerIsAnsweredByTheWorkersWarmChild) {
  ASSERT_NO_FATAL_FAILURE(ensure_stack());
  auto expected = [](const std::string& text) {
    return "📤 Result:\n{\n  \"content\": [\n    {\n      \"text\": \"Echo: " + text +
           "\",\n      \"type\": \"text\"\n    }\n  ]\n}\n";
  };
  // The call's own environment has no call log: only a server the worker
  // started notes a call.
  const RunResult first = run({"call", "warm", "echo", R"({"text":"one"})"});
  ASSERT_EQ(first.code, 0) << first.out << first.err << log();
  EXPECT_TRUE(first.out.ends_with(expected("one"))) << first.out;
  EXPECT_EQ(first.err, "");
  const std::set<pid_t> child = testing::descendants_with(worker_pid(), kWarmMarker);
  ASSERT_EQ(child.size(), 1u) << log();

  const RunResult second = run({"call", "warm", "echo", R"({"text":"two"})"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_TRUE(second.out.ends_with(expected("two"))) << second.out;
  // The same child answered both.
  EXPECT_EQ(testing::descendants_with(worker_pid(), kWarmMarker), child);
  const auto calls = calls_received();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], json({{"arguments", {{"text", "one"}}}, {"tool", "echo"}}));
  EXPECT_EQ(calls[1], json({{"arguments", {{"text", "two"}}}, {"tool", "echo"}}));
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM work_logs WHERE category = 'tool_call'"), "2");

  // Stopping the worker takes its child with it.
  const RunResult daemon_stop = run({"daemon", "stop"});
  EXPECT_EQ(daemon_stop.code, 0) << daemon_stop.err;
  const RunResult worker_stop = run({"worker", "stop"});
  EXPECT_EQ(worker_stop.code, 0) << worker_stop.err;
  EXPECT_TRUE(testing::gone_within(static_cast<std::uint32_t>(*child.begin()), 10s));
}

}  // namespace
}  // namespace orv
