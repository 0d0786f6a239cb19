// The 401 branch of HttpMCPConnection's exchange: one token refresh per
// call through the OAuth subsystem when a refresh token is stored (under the
// server's renewal lock; a token another renewer stored meanwhile is taken
// without a grant), else discovery of how the server wants to be
// authorised, handed back as AuthenticationRequired. The transport never makes credentials up: what
// authorises a request is the "Authorization" entry of its headers.
#include "mcp_client/http_connection.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "db/credentials.h"
#include "db/database.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/resource_metadata.h"
#include "oauth_handler/handler.h"
#include "oauth_handler/renew_lock.h"
#include "util/text.h"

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

// The bearer token the connection's "Authorization" header sends; empty
// for none or another scheme.
std::string sent_bearer(const std::optional<std::map<std::string, std::string>>& headers) {
  if (!headers) return {};
  for (const auto& [name, value] : *headers) {
    if (!util::ascii_iequals(name, "authorization")) continue;
    const std::string_view v = trimmed(value);
    if (v.size() > 7 && util::ascii_iequals(v.substr(0, 7), "bearer ")) return std::string(trimmed(v.substr(7)));
    return {};
  }
  return {};
}

// The first OAuth access and refresh token of a server, trimmed; an
// undecryptable value reads as the empty text.
struct StoredTokens {
  std::string access;
  std::string refresh;
};
std::optional<StoredTokens> stored_oauth_tokens(db::Database& database, std::int64_t server_id) {
  auto credentials = database.load_server_credentials(server_id);
  if (!credentials) return std::nullopt;
  StoredTokens tokens;
  bool access_seen = false;
  bool refresh_seen = false;
  for (const db::ServerCredential& credential : *credentials) {
    const std::string value = credential.credential_value ? std::string(trimmed(*credential.credential_value)) : "";
    if (credential.credential_type == "oauth_refresh_token" && !std::exchange(refresh_seen, true))
      tokens.refresh = value;
    else if (credential.credential_type == "oauth_access_token" && !std::exchange(access_seen, true))
      tokens.access = value;
  }
  return tokens;
}

class HandlerTokenService final : public OAuthTokenService {
 public:
  Result<std::string> refresh_and_store(const std::shared_ptr<db::Database>& database, const db::OAuthConfig& config,
                                        std::string_view refresh_token) override {
    const oauth_handler::OAuthHandler handler(config, database);
    if (auto renewed = handler.refresh_token(refresh_token); !renewed) return fail(std::move(renewed.error()));
    // Stored just now under the renewal lock, so the row holds this grant's
    // token.
    auto credentials = database->load_server_credentials(config.server_id);
    if (!credentials) return fail(credentials.error().context("read the renewed access token"));
    for (const db::ServerCredential& credential : *credentials) {
      if (credential.credential_type == "oauth_access_token" && credential.credential_value &&
          !credential.credential_value->empty())
        return *credential.credential_value;
    }
    return fail("the renewed access token is not stored");
  }
};

}  // namespace

OAuthTokenService::~OAuthTokenService() = default;

std::shared_ptr<OAuthTokenService> oauth_token_service() {
  static const std::shared_ptr<OAuthTokenService> service = std::make_shared<HandlerTokenService>();
  return service;
}

std::optional<Result<std::string>> HttpMCPConnection::refresh_token_once() {
  // A server without OAuth tokens has nothing to renew and takes no lock.
  auto tokens = stored_oauth_tokens(*database_, *server_id_);
  if (!tokens || (tokens->refresh.empty() && tokens->access.empty())) return std::nullopt;
  // Read, refresh and store under the lock every renewer of this server
  // takes, so that a rotating provider never sees one refresh token twice.
  auto lock = oauth_handler::lock_renewal(*database_, *server_id_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  tokens = stored_oauth_tokens(*database_, *server_id_);
  if (!tokens) return std::nullopt;
  // Another renewer stored a token after this connection's headers were
  // made: that one is tried before a new grant.
  if (!tokens->access.empty() && tokens->access != sent_bearer(headers_)) {
    debug_line(fmt::format("🔄 [oauth-refresh] Using the token stored since for {}",
                           server_name_.value_or("unknown")));
    return std::move(tokens->access);
  }
  if (tokens->refresh.empty()) return std::nullopt;
  auto config = database_->get_oauth_config(*server_id_);
  if (!config || !*config) return std::nullopt;

  const std::shared_ptr<OAuthTokenService> service = token_service_ ? token_service_ : oauth_token_service();
  return service->refresh_and_store(database_, **config, tokens->refresh);
}

Status HttpMCPConnection::handle_unauthorized(const std::optional<std::string>& www_authenticate,
                                              std::uint32_t /*attempt*/) {
  const std::string server = server_name_.value_or("unknown");

  if (!already_refreshed_ && database_ && server_id_) {
    if (auto refreshed = refresh_token_once()) {
      if (*refreshed) {
        auto headers = headers_.value_or(std::map<std::string, std::string>{});
        std::erase_if(headers, [](const auto& entry) { return util::ascii_iequals(entry.first, "authorization"); });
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
