// The OAuth subsystem's side of renewing a remote server's access token, as
// the HTTP transport uses it after a 401: the refresh-token grant and the
// storing of what it gave. The subsystem provides the implementation; a
// connection without one (and unavailable_token_service()) answers every
// call with "OAuth token refresh is not available in this build", so a 401
// goes on to discovery. Implementations are called from the thread that
// drives the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
struct OAuthConfig;
}  // namespace orv::db

namespace orv::mcp_client {

// The provider's answer to a refresh-token grant.
struct RefreshedToken {
  std::string access_token;
  std::optional<std::int64_t> expires_in;  // seconds
  std::optional<std::string> refresh_token;  // a rotated one, when the provider sent it
  std::optional<std::vector<std::string>> scopes;
};

// What is stored after a refresh, in this order.
struct TokenRecord {
  std::optional<std::int64_t> expires_in;
  std::string access_token;
  std::string token_type;     // "Bearer"
  std::string refresh_token;  // the rotated one, else the one used
  std::optional<std::string> scope;  // the granted scopes joined with one space
  friend bool operator==(const TokenRecord&, const TokenRecord&) = default;
};

class OAuthTokenService {
 public:
  virtual ~OAuthTokenService();
  // The refresh-token grant at the configuration's token endpoint with its
  // client id (and secret); no scope is asked for.
  virtual Result<RefreshedToken> refresh_access_token(const db::OAuthConfig& config,
                                                      std::string_view refresh_token) = 0;
  // Stores the tokens as the credentials of the configuration's server.
  virtual Status store_tokens(db::Database& database, const db::OAuthConfig& config,
                              const TokenRecord& record) = 0;
};

// The service of a build without the OAuth subsystem.
std::shared_ptr<OAuthTokenService> unavailable_token_service();

}  // namespace orv::mcp_client
