// The brain loader's guarded call under load, in this process against the
// fixture MCP server over stdio, on the process-wide pool: sixteen callers
// for twenty seconds, each with loaders of its own, share one server child
// and see no error.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/core_project.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// The children of this process whose command line names `script`.
int children_running(std::string_view script) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The fields after the command name's closing parenthesis: state, ppid.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != ::getpid() || state == 'Z') continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(script) != std::string::npos) ++count;
  }
  return count;
}

class BrainLoaderLoad : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    for (const char* name : {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN"})
      env_.set(name, nullptr);
    auto id = db_->upsert_server(
        "fixture", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kFixture, "--brain-tools"}}),
        std::nullopt);
    ASSERT_TRUE(id);
    std::vector<records::Tool> tools{
        {"echo", "Echoes its text", json{{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}};
    ASSERT_TRUE(db_->replace_server_tools(*id, tools));
  }
};

TEST_F(BrainLoaderLoad, SixteenCallersForTwentySecondsShareOneChildWithoutAnError) {
  // The first loader of the process creates the process-wide pool over this
  // project's database; every later one shares it.
  auto first = BrainLoader::new_(db_, dir_.path());
  ASSERT_EQ(first->connection_pool(), connection_pool::ConnectionPool::global_if_built());
  ASSERT_EQ(BrainLoader::new_(db_, dir_.path())->connection_pool(), first->connection_pool());

  constexpr int kCallers = 16;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  std::vector<std::string> first_errors(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      int n = 0;
      while (std::chrono::steady_clock::now() < until) {
        // A loader per request, as the worker builds them.
        auto loader = BrainLoader::new_(db_, dir_.path());
        const std::string text = "caller " + std::to_string(c) + " call " + std::to_string(n++);
        auto outcome = loader->execute_tool_call("fixture", "echo", "say it", json{{"text", text}}.dump(), nullptr,
                                                 false);
        ++calls;
        const bool right = outcome && outcome->first["content"][0]["text"] == "Echo: " + text;
        if (!right) {
          if (failures++ == 0 || first_errors[c].empty())
            first_errors[c] = outcome ? outcome->first.dump() : outcome.error().chain();
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(failures.load(), 0);
  for (const auto& error : first_errors) EXPECT_EQ(error, "");
  EXPECT_GE(calls.load(), kCallers);
  EXPECT_EQ(children_running("fixture_server.mjs"), 1);
  first->connection_pool()->release_all();
}

}  // namespace
}  // namespace orv::brain_loader
