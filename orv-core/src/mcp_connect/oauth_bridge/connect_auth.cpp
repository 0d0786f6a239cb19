#include "oauth_bridge/connect_auth.h"

#include "mcp_client/universal_client.h"

namespace orv::oauth_bridge {

Result<bool> handle_connect_auth(mcp_client::UniversalMCPClient& client, const Error& failure) {
  (void)client;
  (void)failure;
  return false;
}

}  // namespace orv::oauth_bridge
