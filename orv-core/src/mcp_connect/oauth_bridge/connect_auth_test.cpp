// The hand-over of a failed connect to OAuth, on a real client handle.
#include "oauth_bridge/connect_auth.h"

#include <optional>

#include <gtest/gtest.h>

#include "db/servers.h"
#include "mcp_client/universal_client.h"
#include "support/core_db.h"

namespace orv::oauth_bridge {
namespace {

using Type = db::MCPConnectionType;

class ConnectAuth : public testing::CoreDbTest {};

TEST_F(ConnectAuth, TheOAuthHandOverAnswersFalse) {
  auto client = mcp_client::UniversalMCPClient::new_(
      "remote", Type::HTTP{"http://127.0.0.1:9/mcp", std::nullopt, std::nullopt}, std::nullopt, db_);
  ASSERT_TRUE(client);
  auto answer = handle_connect_auth(*client, Error("Authentication required for server 'remote'"));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

}  // namespace
}  // namespace orv::oauth_bridge
