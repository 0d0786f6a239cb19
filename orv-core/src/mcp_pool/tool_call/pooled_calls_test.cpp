// Audited tool calls through the connection pool against server-everything
// over stdio: every call on the one pooled child, each leaving its row in
// the session-call log.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "db/servers.h"
#include "mcp_client/stdio_connection.h"
#include "support/core_db.h"
#include "support/core_project.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "tool_call/session_calls.h"

namespace orv::tool_call {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Borrows a client, makes one audited call and gives the client back, twenty times in a row. The
// pids gathered on the way and the list of live processes then show whether the child was reused,
// and the table shows what was logged. Each client must go back before the next is asked for, or
// the pool would have none to hand out again.
const std::string kEverything =
    std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

class PooledAuditedCalls : public orv::testing::CoreProjectTest {};

TEST_F(PooledAuditedCalls, TwentyEchoCallsUseOneChildAndLeaveTwentyOkRows) {
  ASSERT_TRUE(db_->upsert_server(
      "everything", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kEverything, "stdio"}}),
      std::nullopt));
  auto pool = connection_pool::ConnectionPool::new_(db_);
  std::set<std::uint32_t> pids;
  for (int i = 0; i < 20; ++i) {
    auto client = pool->get_connection("everything");
    ASSERT_TRUE(client) << client.error().chain();
    // A different message each round gives each call its own arguments, which the count of
    // distinct digests at the end relies on.
    const std::string message = "call " + std::to_string(i);
    auto r = call_tool_audited(*client, "echo", json{{"message", message}});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ((*r)["content"][0]["text"], "Echo: " + message);
    // Read before the client is moved back into the pool; a set keeps repeated pids once, so a
    // single entry means one child.
    pids.insert(client->transport_as<mcp_client::StdioMCPConnection>()->pid());
    pool->return_connection("everything", std::move(*client));
  }
  ASSERT_EQ(pids.size(), 1u);
  // Also catches a child that was started but never served a call, which the gathered pids would
  // miss.
  EXPECT_EQ(orv::testing::live_children(kEverything), (std::set<int>{static_cast<int>(*pids.begin())}));

  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM mcp_session_calls"), "20");
  // The GLOB pattern matches text holding any character outside 0-9 and a-f; negated and joined
  // with the length, it leaves exactly 64 lowercase hex digits.
  EXPECT_EQ(orv::testing::one(*db_,
                              "SELECT count(*) FROM mcp_session_calls WHERE session_id = 'everything' AND "
                              "tool_name = 'echo' AND response_status = 'ok' AND length(arguments) = 64 AND "
                              "arguments NOT GLOB '*[^0-9a-f]*' AND error_message IS NULL"),
            "20");
  // Distinct arguments, distinct digests.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(DISTINCT arguments) FROM mcp_session_calls"), "20");
}

}  // namespace
}  // namespace orv::tool_call
