// The pooled stdio transport against real MCP servers: the reference server
// with every feature, and the tests' own fixture server.
#include "mcp_client/stdio_connection.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/servers.h"
#include "process/children.h"
#include "records/mcp_catalogue.h"
#include "sqlite/sqlite.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using orv::testing::gone_within;
using orv::testing::process_alive;

const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
const std::string kEverything =
    kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

std::string text_of(const json& result) {
  if (!result.contains("content") || result["content"].empty()) return "";
  return result["content"][0].value("text", "");
}

class StdioPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", install_.path().c_str());
    env_.set("DEBUG", nullptr);
    fs::create_directory(install_.path() / ".orv");
  }

  std::unique_ptr<StdioMCPConnection> fixture(std::vector<std::string> options = {},
                                              std::vector<ChildRoot> roots = {}) {
    std::vector<std::string> args{kFixture};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<StdioMCPConnection>("node", std::move(args), std::nullopt, std::move(roots));
  }

  // Connected, initialized and notified.
  void open(StdioMCPConnection& c) {
    ASSERT_TRUE(c.connect()) << "connect";
    auto init = c.initialize();
    ASSERT_TRUE(init) << init.error().message();
    ASSERT_TRUE(c.send_notification());
  }

  testing::TempDir install_;
  testing::EnvGuard env_;
};

TEST_F(StdioPeer, AnUnconnectedConnectionRefusesEveryExchangeAndRendersItsFields) {
  StdioMCPConnection c("node", {"a.js", "b c"}, 7, {{"file:///w", "w"}});
  EXPECT_FALSE(c.is_connected());
  EXPECT_EQ(c.initialize().error().message(), "Not connected");
  EXPECT_EQ(c.send_notification().error().message(), "Not connected");
  EXPECT_EQ(c.list_tools().error().message(), "Not connected");
  EXPECT_EQ(c.call_tool("echo", json::object()).error().message(), "Not connected");
  EXPECT_TRUE(c.list_prompts().value().empty());
  EXPECT_EQ(c.debug_string(),
            "StdioMCPConnection { command: \"node\", args: [\"a.js\", \"b c\"], request_id: 0, server_id: Some(7), "
            "server_roots_count: 1 }");
  EXPECT_EQ(c.shared_process(), nullptr);
  EXPECT_EQ(&c.as_any(), &c.as_any_mut());
  EXPECT_EQ(dynamic_cast<const StdioMCPConnection*>(&c.as_any()), &c);
}

TEST_F(StdioPeer, TheReferenceServerHandshakesListsAndAnswersItsTools) {
  auto opened = db::Database::new_((install_.path() / "orv-core.db").string());
  ASSERT_TRUE(opened) << opened.error().chain();
  std::shared_ptr<db::Database> database = *opened;
  auto id = database->upsert_server("everything", db::MCPConnectionType::STDIO{"node", {kEverything}}, std::nullopt);
  ASSERT_TRUE(id) << id.error().chain();
  testing::exec(*database, "INSERT INTO server_roots (server_id, uri, name) VALUES (" + std::to_string(*id) +
                               ", 'file:///work/alpha', 'alpha'), (" + std::to_string(*id) +
                               ", 'file:///work/beta', NULL)");
  auto connection = StdioMCPConnection::for_server("node", {kEverything}, *id, database);
  StdioMCPConnection& c = *connection;
  // It sends a notification before its initialize reply and asks for the
  // roots right after the handshake: neither may be taken for an answer.
  ASSERT_NO_FATAL_FAILURE(open(c));
  EXPECT_TRUE(c.is_connected());
  // The row's default version is offered first, and accepted.
  EXPECT_EQ(c.protocol_version(), "2025-06-18");
  EXPECT_EQ(c.shared_process(), nullptr);

  auto tools = c.list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& t : *tools) names.push_back(t.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "get-roots-list"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  // Nothing answers sampling, so it is not advertised and the server hides
  // its sampling tool.
  EXPECT_EQ(std::find(names.begin(), names.end(), "trigger-sampling-request"), names.end());

  auto echo = c.call_tool("echo", {{"message", "hi"}});
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(text_of(*echo), "Echo: hi");
  auto sum = c.call_tool("get-sum", {{"a", 2}, {"b", 3}});
  ASSERT_TRUE(sum) << sum.error().message();
  EXPECT_EQ(text_of(*sum), "The sum of 2 and 3 is 5.");
  auto roots = c.call_tool("get-roots-list", json::object());
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_NE(text_of(*roots).find("file:///work/alpha"), std::string::npos) << text_of(*roots);
  EXPECT_NE(text_of(*roots).find("file:///work/beta"), std::string::npos) << text_of(*roots);

  EXPECT_TRUE(c.list_prompts());
  EXPECT_TRUE(c.list_resources());
}

TEST_F(StdioPeer, LogNotificationsBetweenAnswersNeverTakeTheirPlace) {
  StdioMCPConnection c("node", {kEverything}, std::nullopt, {});
  ASSERT_NO_FATAL_FAILURE(open(c));
  auto on = c.call_tool("toggle-simulated-logging", json::object());
  ASSERT_TRUE(on) << on.error().message();
  for (int i = 0; i < 50; ++i) {
    std::string text = "call " + std::to_string(i);
    auto r = c.call_tool("echo", {{"message", text}});
    ASSERT_TRUE(r) << i << ": " << r.error().message();
    EXPECT_EQ(text_of(*r), "Echo: " + text);
  }
}

TEST_F(StdioPeer, TheCatalogueIsReadWholeAcrossPagesAndBannerLinesAreSkipped) {
  auto c = fixture({"--banner"});
  ASSERT_NO_FATAL_FAILURE(open(*c));
  auto tools = c->list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& t : *tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "sleep", "exit", "get_cpu_info", "add"}));
  EXPECT_EQ((*tools)[0].description, "Echoes its text");
  // The fixture lists no prompts: its error gives the empty list and the
  // connection stays usable.
  EXPECT_TRUE(c->list_prompts().value().empty());
  EXPECT_EQ(text_of(c->call_tool("echo", {{"text", "after"}}).value()), "Echo: after");
}

TEST_F(StdioPeer, ATimedOutRequestLeavesTheConnectionUsable) {
  auto c = fixture();
  ASSERT_NO_FATAL_FAILURE(open(*c));
  c->timeout_override_secs = 1;
  auto started = std::chrono::steady_clock::now();
  auto slow = c->call_tool("sleep", {{"ms", 2500}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "Server response timed out after 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400));
  EXPECT_FALSE(c->timeout_override_secs.has_value());
  // The next request is answered while the late reply is still on its way,
  // and after it arrives (it is dropped, never taken for another answer).
  EXPECT_EQ(text_of(c->call_tool("echo", {{"text", "one"}}).value()), "Echo: one");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(text_of(c->call_tool("echo", {{"text", "two"}}).value()), "Echo: two");
}

// A server that lets an initialize go unanswered is not offered the other
// versions one wait after another: the handshake ends with that time-out.
TEST_F(StdioPeer, AnUnansweredInitializeEndsTheHandshakeAfterOneWait) {
  auto c = fixture({"--init-silent"});
  ASSERT_TRUE(c->connect());
  c->timeout_override_secs = 1;  // the first offer only; a second would wait 30 s
  auto started = std::chrono::steady_clock::now();
  auto init = c->initialize();
  ASSERT_FALSE(init);
  EXPECT_TRUE(init.error().message().starts_with("Server response timed out after 1 seconds"))
      << init.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(StdioPeer, AServerThatExitsFailsWithTheTailOfItsStandardError) {
  auto c = fixture();
  ASSERT_NO_FATAL_FAILURE(open(*c));
  auto r = c->call_tool("exit", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Server closed connection\n--- MCP server stderr (tail) ---\n"
            "fixture: first line\nfixture: shutting down");
  // Later requests fail at once, and the connection reports the child gone.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(c->call_tool("echo", json::object()).error().message().substr(0, 24), "Server closed connection");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  for (int i = 0; i < 100 && c->is_connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(c->is_connected());
}

TEST_F(StdioPeer, AServerThatFloodsStandardErrorKeepsAnswering) {
  auto c = fixture({"--flood-stderr"});
  ASSERT_NO_FATAL_FAILURE(open(*c));
  for (int i = 0; i < 20; ++i) {
    auto r = c->call_tool("echo", {{"text", std::to_string(i)}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(text_of(*r), "Echo: " + std::to_string(i));
  }
  // The flood is plain text with line feeds: the tail is its last 4096
  // bytes less the white space trimmed at both ends.
  auto tail = c->stderr_tail();
  EXPECT_LE(tail.size(), 4096u);
  EXPECT_GE(tail.size(), 4090u);
  EXPECT_NE(tail.find("fixture: noise"), std::string::npos);
}

TEST_F(StdioPeer, ReleaseLeavesNoProcessOfTheServerBehind) {
  auto pids_file = install_.path() / "pids";
  auto c = fixture({"--pid-file", pids_file.string()});
  ASSERT_NO_FATAL_FAILURE(open(*c));
  std::ifstream in(pids_file);
  std::uint32_t server = 0, grandchild = 0;
  in >> server >> grandchild;
  ASSERT_EQ(server, c->pid());
  ASSERT_TRUE(process_alive(server) && process_alive(grandchild));
  auto listed = process::child_pids();
  EXPECT_NE(std::find(listed.begin(), listed.end(), server), listed.end());

  // The server does not end when its input closes (its grandchild keeps it
  // alive), so release has to signal the group.
  c.reset();
  EXPECT_TRUE(gone_within(server, std::chrono::milliseconds(500)));
  EXPECT_TRUE(gone_within(grandchild, std::chrono::milliseconds(2000)));
  listed = process::child_pids();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), server), listed.end());
}

TEST_F(StdioPeer, ASecondConnectEndsTheFirstChildAndKeepsCountingIds) {
  auto c = fixture();
  ASSERT_NO_FATAL_FAILURE(open(*c));
  std::uint32_t first = c->pid();
  EXPECT_EQ(c->request_id(), 1u);
  ASSERT_TRUE(c->connect());
  EXPECT_NE(c->pid(), first);
  EXPECT_TRUE(gone_within(first, std::chrono::milliseconds(3000)));
  ASSERT_TRUE(c->initialize());
  EXPECT_EQ(c->request_id(), 2u);

}

TEST_F(StdioPeer, ARelativeCommandRunsUnderTheInstallRootAndAFailedRestartKeepsTheChild) {
  auto script = install_.write("servers/run.sh", "#!/bin/sh\nexec node " + kFixture + "\n");
  fs::permissions(script, fs::perms::owner_all);
  StdioMCPConnection c("servers/run.sh", {}, std::nullopt, {});
  ASSERT_NO_FATAL_FAILURE(open(c));
  const std::uint32_t pid = c.pid();
  fs::remove(script);
  EXPECT_FALSE(c.connect());
  EXPECT_EQ(c.pid(), pid);
  EXPECT_TRUE(c.is_connected());
  EXPECT_EQ(text_of(c.call_tool("echo", {{"text", "still"}}).value()), "Echo: still");
}

TEST_F(StdioPeer, TheHandshakeStartsFromTheSavedVersionAndSavesTheOneThatSucceeded) {
  auto opened = db::Database::new_((install_.path() / "orv-core.db").string());
  ASSERT_TRUE(opened) << opened.error().chain();
  std::shared_ptr<db::Database> database = *opened;
  auto id = database->upsert_server("fixture", db::MCPConnectionType::STDIO{"node", {kFixture}}, std::nullopt);
  ASSERT_TRUE(id) << id.error().chain();

  struct Case {
    std::string rejected;
    std::vector<std::string> offered;
    std::string saved;
  } cases[] = {
      // The column's default is offered first and accepted.
      {"", {"2025-06-18"}, "2025-06-18"},
      // The saved version fails, then the list from the newest, the saved
      // one again at its place in it.
      {"2025-06-18,2025-11-25", {"2025-06-18", "2025-11-25", "2025-06-18", "2025-03-26"}, "2025-03-26"},
      // Next time the saved one is where it starts.
      {"2025-11-25", {"2025-03-26"}, "2025-03-26"},
  };
  for (const auto& tc : cases) {
    auto c = StdioMCPConnection::for_server(
        "node", {kFixture, "--reject-versions", tc.rejected.empty() ? "none" : tc.rejected}, *id, database);
    ASSERT_TRUE(c->connect());
    auto init = c->initialize();
    ASSERT_TRUE(init) << init.error().message();
    std::string expected;
    for (const auto& v : tc.offered) expected += (expected.empty() ? "" : "\n") + ("fixture: initialize " + v);
    // Standard error is read on a thread of its own: the last line may
    // land a moment after the answer that followed it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (c->stderr_tail() != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c->stderr_tail(), expected) << tc.rejected;
    EXPECT_EQ(c->protocol_version(), tc.saved);
    EXPECT_EQ(database->server_protocol_version(*id).value(), tc.saved);
  }

  // Every version refused: the error is the last attempt's.
  auto c = fixture({"--reject-versions", "2025-11-25,2025-06-18,2025-03-26,2024-11-05"});
  ASSERT_TRUE(c->connect());
  auto init = c->initialize();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "MCP Error -32602: Unsupported protocol version 2024-11-05");
  EXPECT_EQ(c->request_id(), 4u);
}

TEST_F(StdioPeer, CallsBeforeTheInitializedNotificationAreRefusedByTheFixture) {
  // The fixture's own rule, which the one-shot client relies on meeting.
  auto c = fixture();
  ASSERT_TRUE(c->connect());
  ASSERT_TRUE(c->initialize());
  EXPECT_EQ(c->call_tool("echo", {{"text", "x"}}).error().message(), "MCP Error -32600: Server not initialized");
  ASSERT_TRUE(c->send_notification());
  EXPECT_EQ(text_of(c->call_tool("echo", {{"text", "x"}}).value()), "Echo: x");
}

TEST(StdioWireEntries, EntriesAreReadLeniently) {
  struct Case {
    const char* entry;
    Tool expected;
  } cases[] = {
      {R"({"name":7})", Tool{"unknown", std::nullopt, std::nullopt}},
      {R"({"name":"t","description":""})", Tool{"t", "", std::nullopt}},
      {R"({"name":"t","inputSchema":{"type":"object"},"other":1})", Tool{"t", std::nullopt, json{{"type", "object"}}}},
      {R"("not an object")", Tool{"unknown", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_from_wire(json::parse(c.entry)), c.expected) << c.entry;
  EXPECT_EQ(resource_from_wire(json::parse(R"({"uri":"file:///a","mimeType":"text/plain","name":3})")),
            (Resource{"file:///a", std::nullopt, std::nullopt, "text/plain"}));
  EXPECT_EQ(prompt_from_wire(json::parse(R"({"arguments":[{"name":"x"}]})")),
            (Prompt{"unknown", std::nullopt, json::parse(R"([{"name":"x"}])")}));
}

}  // namespace
}  // namespace orv::mcp_client
