// The analysis and server tools through `orv-core mcp-server` over standard
// input and output, with the fixture stdio server registered as the
// monitoring, research and browser servers: the CPU part of the system
// analysis, the pass-through's one pooled child, log rows and refusals, the
// query tools' road to the brain loader, and the Dev profile's withholding
// of the pass-through.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "tool_call/browser_gate.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// The directory is a macro set by the build; the script is run with node in SetUp.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Splits the output into one JSON value per newline-terminated line, in the order written. Text
// after the last newline is ignored, and a line that is not JSON makes parse throw, which fails
// the test.
std::vector<json> replies(const std::string& out) {
  std::vector<json> all;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    all.push_back(json::parse(out.substr(start, end - start)));
  return all;
}

// Uses at() throughout, so a protocol error, which has no "result", throws here instead of giving
// an empty text.
std::string first_text(const json& reply) {
  return reply.at("result").at("content")[0].at("text").get<std::string>();
}

// SetUp registers the same fixture script under four server names, and the tests run the real
// binary against that database. The database handle is local to SetUp, so it is released before
// the binary opens the file.
class McpAnalysisTools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    auto db = *opened;
    const auto stdio = [](std::string command, std::vector<std::string> args) {
      return db::MCPConnectionType(
          db::MCPConnectionType::STDIO{std::move(command), std::move(args)});
    };
    for (const char* name : {"mcp-monitor", "chrome-devtools", "memory-recall"})
      ASSERT_TRUE(
          db->upsert_server(name, stdio("node", {kFixture, "--routing-tools"}), std::nullopt));
    // Each start of this one appends its pid (exec keeps it) before the fixture runs.
    pids_ = dir_.path() / "pids";
    // Appending with >> keeps one line per start, so a second child would show up as a second pid.
    // The single quotes let the paths contain spaces.
    ASSERT_TRUE(db->upsert_server(
        "stackoverflow-mcp",
        stdio("sh", {"-c", "echo $$ >> '" + pids_.string() + "'; exec node '" + kFixture + "'"}),
        std::nullopt));
  }
  // A file that was never created reads as an empty list, which is how a test sees that no child
  // was started.
  std::vector<long> started() {
    std::vector<long> pids;
    std::ifstream in(pids_);
    for (long pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  TempDir dir_;
  std::filesystem::path pids_;
};

// All nine calls are written to standard input up front and the replies read after the process has
// ended. Replies are addressed by position, so the call with id n is all[n - 1].
TEST_F(McpAnalysisTools, ReportsAndThePooledPassThroughOverStdio) {
  RunOptions options = in_project(dir_.path());
  options.env.emplace_back("ORV_CONTRADICTION_SCAN_SCHEDULE", "off");
  // nullopt removes the variable from the child's environment, so a value in the developer's shell
  // cannot lift the browser gate.
  options.env.emplace_back("ORV_CHROME_DEVTOOLS_UNGATED", std::nullopt);
  const auto echo = [](const char* text) {
    return json{
        {"server_name", "stackoverflow-mcp"}, {"tool_name", "echo"}, {"args", {{"text", text}}}};
  };
  options.input =
      tools_call_line(1, "qc_system_analysis", json::object()) +
      tools_call_line(2, "qc_server_tool", echo("one")) + tools_call_line(3, "qc_server_tool", echo("two")) +
      tools_call_line(4, "qc_server_tool", echo("three")) +
      tools_call_line(5, "qc_server_tool",
                {{"server_name", "chrome-devtools"}, {"tool_name", "evaluate_script"}}) +
      tools_call_line(6, "qc_server_tool",
                {{"server_name", "memory-recall"},
                 {"tool_name", "memory_store"},
                 {"args", {{"text", "x"}}}}) +
      tools_call_line(7, "qc_server_tool", {{"server_name", "nobody"}, {"tool_name", "echo"}}) +
      tools_call_line(8, "qc_server_status", json::object()) +
      tools_call_line(9, "qc_comprehensive_analysis", {{"query", "hello there"}});
  const RunResult r = run_orv({"mcp-server"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto all = replies(r.out);
  ASSERT_EQ(all.size(), 9u) << r.out;

  const std::string analysis = first_text(all[0]);
  // Only the beginning is compared, because the execution time that follows differs from run to
  // run. The CPU figures are the fixture's constants, which shows that the answer came from the
  // registered server.
  EXPECT_TRUE(analysis.starts_with(
      "🔍 **SYSTEM ANALYSIS RESULTS**\n\n**CPU Info**:\n"
      "{\"cores\":4,\"model\":\"Fixture CPU\",\"usage_percent\":12.5}\n\n⚡ **Execution**: "))
      << analysis;

  for (int i : {1, 2, 3}) EXPECT_FALSE(all[i]["result"].value("isError", false)) << all[i].dump();
  EXPECT_EQ(first_text(all[1]), "Echo: one");
  EXPECT_EQ(first_text(all[3]), "Echo: three");
  // One child served the three calls; it is gone once the server has ended.
  const auto pids = started();
  ASSERT_EQ(pids.size(), 1u);
  // Signal 0 delivers nothing and only tests whether the process exists. The child may need a
  // moment to go, so this waits up to 100 times 50 ms, about 5 seconds.
  for (int tries = 0; ::kill(static_cast<pid_t>(pids[0]), 0) == 0 && tries < 100; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(::kill(static_cast<pid_t>(pids[0]), 0), 0);

  // Checks that the reply is a tool result flagged as an error and hands back its text. Index 4 is
  // the call with id 5.
  const auto refused = [&](int i) {
    EXPECT_TRUE(all[i]["result"].value("isError", false)) << all[i].dump();
    return first_text(all[i]);
  };
  // The expected text comes from the gate's own function, so this checks that the refusal arrives
  // unchanged, not how it is worded.
  EXPECT_EQ(refused(4), *tool_call::browser_gate_refusal("chrome-devtools", "evaluate_script"));
  EXPECT_EQ(
      refused(5),
      "qc_server_tool will not write memory: `memory_store` on `memory-recall` reaches the memory "
      "store directly, with no attribution and no capture-lane distillation. Use `qc_remember` "
      "(the "
      "supervised write), or run it deliberately as the owner: `./orv-core call memory-recall "
      "memory_store '{…}'`.");
  EXPECT_EQ(refused(6), "nobody not found in database");

  const std::string status = first_text(all[7]);
  // The number of servers after the prefix is left open; each name is looked for as its own bullet
  // line.
  EXPECT_TRUE(status.starts_with("🏥 **LD4 SERVER STATUS**\n\n**Connected Servers**: ")) << status;
  for (const char* name :
       {"\n• chrome-devtools", "\n• mcp-monitor", "\n• memory-recall", "\n• stackoverflow-mcp"})
    EXPECT_NE(status.find(name), std::string::npos) << name;

  // The query tools reach the brain loader of the serving process.
  EXPECT_FALSE(all[8]["result"].value("isError", false)) << all[8].dump();
  EXPECT_TRUE(first_text(all[8]).starts_with("🚀 **COMPREHENSIVE ANALYSIS RESULTS**\n\n"))
      << all[8].dump();

  // A log row per call that reached the server; the refusals left none.
  auto db = open_core(dir_.path() / "orv-core.db");
  // The session_id column holds the server name here. The list is exact, so the system analysis,
  // which also asked a server, leaves no row in this table.
  EXPECT_EQ(texts(*db,
                  "SELECT session_id || '|' || tool_name || '|' || response_status FROM "
                  "mcp_session_calls ORDER BY id"),
            (std::vector<std::string>{"stackoverflow-mcp|echo|ok", "stackoverflow-mcp|echo|ok",
                                      "stackoverflow-mcp|echo|ok"}));
}

// Here the refusal is a JSON-RPC "error" member, not a result flagged isError as for the calls
// refused in the test above. The status call in the same session shows that the profile withholds
// single tools and does not close the server.
TEST_F(McpAnalysisTools, DevWithholdsThePassThrough) {
  RunOptions options = in_project(dir_.path());
  options.env.emplace_back("ORV_CONTRADICTION_SCAN_SCHEDULE", "off");
  options.input = tools_call_line(1, "qc_server_tool",
                            {{"server_name", "stackoverflow-mcp"}, {"tool_name", "echo"}}) +
                  tools_call_line(2, "qc_server_status", json::object());
  const RunResult r = run_orv({"mcp-server", "--profile", "dev"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto all = replies(r.out);
  ASSERT_EQ(all.size(), 2u) << r.out;
  EXPECT_EQ(all[0].at("error").at("message"),
            "tool 'qc_server_tool' is not available to this client (profile: dev)");
  EXPECT_TRUE(first_text(all[1]).starts_with("🏥 **LD4 SERVER STATUS**"));
  // The call named a registered server with a valid tool, so an empty list means it was turned
  // away before any child was spawned.
  EXPECT_TRUE(started().empty());
}

}  // namespace
}  // namespace orv::testing
