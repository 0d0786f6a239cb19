// The 401 branch of HttpMCPConnection's exchange: one token refresh per
// call through the OAuth subsystem when a refresh token is stored, else
// discovery of how the server wants to be authorised, handed back as
// AuthenticationRequired. The transport never makes credentials up: what
// authorises a request is the "Authorization" entry of its headers.
#include "mcp_client/http_connection.h"

#include <cstdio>

#include <fmt/format.h>

#include "db/credentials.h"
#include "db/database.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/resource_metadata.h"

namespace orv::mcp_client {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A header value is shown and handed on only when it is plain text: visible
// ASCII, spaces and tabs.
bool plain_header_text(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

class UnavailableTokenService final : public OAuthTokenService {
 public:
  Result<RefreshedToken> refresh_access_token(const db::OAuthConfig&, std::string_view) override {
    return fail(std::string(kNotAvailable));
  }
  Status store_tokens(db::Database&, const db::OAuthConfig&, const TokenRecord&) override {
    return fail(std::string(kNotAvailable));
  }

 private:
  static constexpr std::string_view kNotAvailable = "OAuth token refresh is not available in this build";
};

}  // namespace

OAuthTokenService::~OAuthTokenService() = default;

std::shared_ptr<OAuthTokenService> unavailable_token_service() {
  static const std::shared_ptr<OAuthTokenService> service = std::make_shared<UnavailableTokenService>();
  return service;
}

std::optional<Result<std::string>> HttpMCPConnection::refresh_token_once() {
  auto credentials = database_->load_server_credentials(*server_id_);
  if (!credentials) return std::nullopt;
  std::string refresh_token;
  for (const db::ServerCredential& credential : *credentials) {
    if (credential.credential_type != "oauth_refresh_token") continue;
    // An undecryptable value reads as the empty text.
    if (credential.credential_value) refresh_token = std::string(trimmed(*credential.credential_value));
    break;
  }
  if (refresh_token.empty()) return std::nullopt;
  auto config = database_->get_oauth_config(*server_id_);
  if (!config || !*config) return std::nullopt;

  const std::shared_ptr<OAuthTokenService> service = token_service_ ? token_service_ : unavailable_token_service();
  auto token = service->refresh_access_token(**config, refresh_token);
  if (!token) return std::unexpected(std::move(token.error()));
  TokenRecord record{token->expires_in, token->access_token, "Bearer",
                     token->refresh_token.value_or(refresh_token), std::nullopt};
  if (token->scopes && !token->scopes->empty()) {
    std::string scope;
    for (const std::string& s : *token->scopes) scope += (scope.empty() ? "" : " ") + s;
    record.scope = std::move(scope);
  }
  if (auto stored = service->store_tokens(*database_, **config, record); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return std::move(token->access_token);
}

Status HttpMCPConnection::handle_unauthorized(const std::optional<std::string>& www_authenticate,
                                              std::uint32_t /*attempt*/) {
  const std::string server = server_name_.value_or("unknown");

  if (!already_refreshed_ && database_ && server_id_) {
    if (auto refreshed = refresh_token_once()) {
      if (*refreshed) {
        auto headers = headers_.value_or(std::map<std::string, std::string>{});
        headers["Authorization"] = "Bearer " + **refreshed;
        headers_ = std::move(headers);
        already_refreshed_ = true;
        debug_line(fmt::format("🔄 [oauth-refresh] Refreshed token for {}, retrying request", server));
        return {};
      }
      debug_line(fmt::format("⚠️  [oauth-refresh] Refresh failed for {}: {}", server, refreshed->error().message()));
    }
  }

  std::optional<std::string> header;
  if (www_authenticate && plain_header_text(*www_authenticate)) header = *www_authenticate;
  std::optional<OAuthDiscoveryInfo> info;
  if (auto found = discover_oauth(base_url_, header)) {
    info = *std::move(found);
  } else {
    debug_line(fmt::format("⚠️  OAuth discovery failed: {}", found.error().message()));
  }
  return std::unexpected(remote_failure(RemoteServerError{RemoteServerError::AuthenticationRequired{
      server_name_.value_or("server"), std::move(info), std::move(header)}}));
}

}  // namespace orv::mcp_client
