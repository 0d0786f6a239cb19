// The audited call against real children over stdio: the fixture server
// for the per-tool limit, a recording stand-in for the browser gate.
#include "tool_call/session_calls.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/servers.h"
#include "mcp_client/stdio_connection.h"
#include "mcp_client/universal_client.h"
#include "records/mcp_catalogue.h"
#include "support/core_db.h"
#include "support/core_project.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::tool_call {
namespace {

using json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
namespace fs = std::filesystem;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

class AuditedToolCall : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    env_.set("ORV_CHROME_DEVTOOLS_UNGATED", nullptr);
  }

  // Registers `name` with `tools` and gives back a connected client on it.
  mcp_client::UniversalMCPClient client(const std::string& name, db::MCPConnectionType::STDIO stdio,
                                        const std::vector<std::string>& tools, bool handshake) {
    auto id = db_->upsert_server(name, stdio, std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    std::vector<records::Tool> rows;
    for (const auto& t : tools) rows.push_back(records::Tool{t, std::nullopt, json::object()});
    EXPECT_TRUE(db_->replace_server_tools(*id, rows));
    auto made = mcp_client::UniversalMCPClient::new_(name, stdio, *id, db_);
    EXPECT_TRUE(made) << made.error().chain();
    auto c = std::move(*made);
    EXPECT_TRUE(c.connect());
    if (handshake) {
      auto init = c.initialize();
      EXPECT_TRUE(init) << init.error().chain();
      EXPECT_TRUE(c.send_notification());
    }
    return c;
  }

  void set_timeout(std::string_view server, std::string_view tool, std::string_view seconds) {
    exec(*db_, "UPDATE tools SET timeout_seconds = " + std::string(seconds) +
                   " WHERE name = '" + std::string(tool) + "' AND server_id = (SELECT id FROM "
                   "mcp_servers WHERE name = '" + std::string(server) + "')");
  }
};

TEST_F(AuditedToolCall, AStoredOneSecondLimitEndsThatCallAndTheNextCallOnTheSameChildSucceeds) {
  auto c = client("fixture", {"node", {kFixture}}, {"echo", "sleep"}, true);
  set_timeout("fixture", "sleep", "1");
  auto* stdio = c.transport_as<mcp_client::StdioMCPConnection>();
  ASSERT_NE(stdio, nullptr);
  const auto pid = stdio->pid();

  const auto started = std::chrono::steady_clock::now();
  auto slow = call_tool_audited(c, "sleep", json{{"ms", 5000}});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(slow);
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  auto echoed = call_tool_audited(c, "echo", json{{"text", "after"}});
  ASSERT_TRUE(echoed) << echoed.error().chain();
  EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: after");
  EXPECT_EQ(stdio->pid(), pid);

  // A tool whose limit is 0 waits as long as the connection's own default.
  set_timeout("fixture", "sleep", "0");
  auto quick = call_tool_audited(c, "sleep", json{{"ms", 1500}});
  ASSERT_TRUE(quick) << quick.error().chain();

  // The largest stored count is a very long wait, not an overflow.
  set_timeout("fixture", "echo", "9223372036854775807");
  // Arguments given as JSON null leave no digest in the row (the server
  // may refuse the call; it is logged either way).
  (void)call_tool_audited(c, "echo", json(nullptr));

  auto rows = texts(*db_,
                    "SELECT tool_name || '|' || response_status || '|' || ifnull(length(arguments), 'NULL') || '|' || "
                    "ifnull(error_message, 'NULL') FROM mcp_session_calls ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rfind("sleep|error|64|", 0), 0u) << rows[0];
  EXPECT_NE(rows[0], "sleep|error|64|NULL");
  EXPECT_EQ(rows[1], "echo|ok|64|NULL");
  EXPECT_EQ(rows[2], "sleep|ok|64|NULL");
  EXPECT_EQ(rows[3].rfind("echo|", 0), 0u) << rows[3];
  EXPECT_EQ(one(*db_, "SELECT ifnull(arguments, 'NULL') FROM mcp_session_calls ORDER BY id DESC LIMIT 1"),
            "NULL");
  EXPECT_GE(std::stoi(one(*db_, "SELECT duration_ms FROM mcp_session_calls WHERE id = "
                                "(SELECT min(id) FROM mcp_session_calls)")),
            900);
}

TEST_F(AuditedToolCall, ARefusedBrowserToolNeverReachesTheServerAndLeavesNoRow) {
  // A stand-in that records what it is sent and never answers; fd 3 keeps
  // its output open, so a request waits for its limit.
  const fs::path record = dir_.path() / "received.jsonl";
  auto c = client("chrome-devtools", {"sh", {"-c", "exec 3>&1; exec cat >> \"$0\"", record.string()}},
                  {"evaluate_script", "list_pages"}, false);
  set_timeout("chrome-devtools", "list_pages", "1");

  auto refused = call_tool_audited(c, "evaluate_script", json{{"function", "() => 1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind(
                "refused: `chrome-devtools` `evaluate_script` is blocked by orv's browser gate \u2014 it ",
                0),
            0u)
      << refused.error().message();

  // An ungated tool of the same server does go out (and, unanswered, ends
  // at its one-second limit), so the recorder is known to record.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(call_tool_audited(c, "list_pages", json::object()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  std::ifstream in(record);
  std::stringstream received;
  received << in.rdbuf();
  EXPECT_NE(received.str().find("list_pages"), std::string::npos) << received.str();
  EXPECT_EQ(received.str().find("evaluate_script"), std::string::npos) << received.str();
  EXPECT_EQ(texts(*db_, "SELECT tool_name || '|' || response_status FROM mcp_session_calls"),
            (std::vector<std::string>{"list_pages|error"}));
}

TEST_F(AuditedToolCall, AClientWithoutADatabaseCallsThroughTheGateAlone) {
  db::MCPConnectionType::STDIO stdio{"node", {kFixture}};
  auto made = mcp_client::UniversalMCPClient::new_("chrome-devtools", stdio, std::nullopt, nullptr);
  ASSERT_TRUE(made) << made.error().chain();
  auto refused = call_tool_audited(*made, "evaluate_script", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("refused: `chrome-devtools` `evaluate_script`", 0), 0u);

  auto c = mcp_client::UniversalMCPClient::new_("fixture", stdio, std::nullopt, nullptr);
  ASSERT_TRUE(c && c->connect() && c->initialize() && c->send_notification());
  auto echoed = call_tool_audited(*c, "echo", json{{"text", "x"}});
  ASSERT_TRUE(echoed) << echoed.error().chain();
  EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: x");
}

}  // namespace
}  // namespace orv::tool_call
