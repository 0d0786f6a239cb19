// The OAuth subsystem's side of renewing a remote server's access token, as
// the HTTP transport uses it after a 401: the refresh-token grant and the
// storing of what it gave, in one call. The default service is the OAuth
// handler's own grant (oauth_handler/handler.h); tests hand a connection
// another through HttpMCPConnection::set_token_service. The transport calls
// it while holding the server's renewal lock (oauth_handler/renew_lock.h),
// from the thread that drives the connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
struct OAuthConfig;
}  // namespace orv::db

namespace orv::mcp_client {

class OAuthTokenService {
 public:
  virtual ~OAuthTokenService();
  // Sends the refresh-token grant at the configuration's token endpoint
  // with its client id (and secret), no scope asked for, and stores the
  // answer as the credentials of the configuration's server (the refresh
  // token sent is kept when the provider rotates none). The new access
  // token.
  virtual Result<std::string> refresh_and_store(const std::shared_ptr<db::Database>& database,
                                                const db::OAuthConfig& config, std::string_view refresh_token) = 0;
};

// The service of OAuthHandler::refresh_token.
std::shared_ptr<OAuthTokenService> oauth_token_service();

}  // namespace orv::mcp_client
