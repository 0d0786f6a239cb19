// The OAuth client of one remote MCP server for one flow: the authorisation
// request with PKCE, the code exchange, the dynamic client registration,
// the refresh-token grant and the storing of tokens as the server's
// credentials (sealed at rest by the database's writes). A handler keeps no
// state between calls; build one per flow, renewal or request.
//
// Every request goes through oauth_request (oauth_handler/request.h): no
// redirect is followed, each has a time limit, and credentials are sent
// only over TLS or to a loopback host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/credentials.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::oauth_handler {

// The tokens of one grant.
struct TokenResponse {
  std::string access_token;
  std::string token_type = "Bearer";
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// What authorization_url makes: the URL to open, and the state and PKCE
// verifier the caller keeps until the code comes back.
struct AuthorizationRequest {
  std::string url;
  std::string state;          // base64url of 16 random bytes (22 characters)
  std::string code_verifier;  // base64url of 86 random bytes (115 characters)
};

// A client the provider registered dynamically.
struct RegisteredClient {
  std::string client_id;
  std::optional<std::string> client_secret;
  friend bool operator==(const RegisteredClient&, const RegisteredClient&) = default;
};

// A provider's error answer to a token request (RFC 6749 5.2).
struct TokenErrorResponse {
  std::string error;  // the error code, "invalid_grant" say
  std::optional<std::string> error_description;
  std::optional<std::string> error_uri;
  friend bool operator==(const TokenErrorResponse&, const TokenErrorResponse&) = default;
};

// Why a refresh-token request failed: the provider's error answer, or any
// other failure (transport, an unreadable answer) as its own error.
using TokenRequestError = std::variant<TokenErrorResponse, Error>;

// "Failed to refresh access token" over "provider rejected the refresh:
// <code>[: <description>][ (see <uri>)]" for an error answer, else over the
// failure itself.
Error refresh_error(const TokenRequestError& failure);

class OAuthHandler {
 public:
  // `config` carries the server id and, where the caller knows it, the
  // resource indicator; its redirect URI is read only by start_flow.
  OAuthHandler(db::OAuthConfig config, std::shared_ptr<db::Database> database);

  const db::OAuthConfig& config() const { return config_; }
  const std::shared_ptr<db::Database>& database() const { return database_; }

  // The authorisation URL for `redirect_uri` with a fresh PKCE challenge
  // (S256) and state. No network, nothing stored. Without a client id:
  // "Client ID is required for OAuth flow. If using DCR, call
  // register_dynamic_client() first."
  Result<AuthorizationRequest> authorization_url(std::string_view redirect_uri) const;

  // The authorisation-code grant at the token endpoint (one request, 30 s).
  // An empty verifier is left out of the form.
  Result<TokenResponse> exchange_code(std::string_view code, std::string_view code_verifier,
                                      std::string_view redirect_uri) const;

  // The access token (and the refresh token, when the response has one) as
  // the server's "oauth_access_token" and "oauth_refresh_token" credentials.
  Status store_tokens(const TokenResponse& tokens) const;

  // RFC 7591 registration at `registration_endpoint` for `redirect_uri`;
  // the answer is kept in dynamic_oauth_clients (a failed save is only a
  // DEBUG line). OAUTH_DCR_CLIENT_NAME and OAUTH_DCR_CLIENT_URI are read at
  // each call.
  Result<RegisteredClient> register_dynamic_client(std::string_view registration_endpoint,
                                                   std::string_view redirect_uri) const;

  // The refresh-token grant (Basic authentication when a secret is stored,
  // else the client id in the form), its answer stored through
  // store_tokens with the sent refresh token kept when the provider sends
  // none. Gives the new lifetime in seconds when the provider named one.
  // Errors read "Failed to refresh access token: …"; a provider's error
  // answer "…: provider rejected the refresh: <code>[: <description>][ (see <uri>)]".
  Result<std::optional<std::uint64_t>> refresh_token(std::string_view refresh_token) const;

  // The interactive authorisation at a terminal (oauth_handler/callback.cpp):
  // the browser and the loopback listener, or a pasted code for a "urn:"
  // redirect URI; the tokens are stored on success.
  Status start_flow() const;

  // True when the expiry (whole Unix seconds, decimal, an optional leading
  // "+") is less than 300 s away or past; false for no or an unreadable text.
  static bool is_token_expired(const std::optional<std::string>& expires_at);

 private:
  db::OAuthConfig config_;
  std::shared_ptr<db::Database> database_;
};

}  // namespace orv::oauth_handler
