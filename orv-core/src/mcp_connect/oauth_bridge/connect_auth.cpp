// The hand-over of a failed connect to OAuth; see connect_auth.h.
#include "oauth_bridge/connect_auth.h"

#include <unistd.h>

#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/resource_metadata.h"
#include "mcp_client/transport.h"
#include "mcp_client/universal_client.h"
#include "mcp_client/www_authenticate.h"
#include "oauth_bridge/discovery.h"
#include "oauth_handler/callback.h"
#include "oauth_handler/handler.h"
#include "oauth_handler/request.h"
#include "project/output.h"
#include "util/json.h"

namespace orv::oauth_bridge {

namespace {

using mcp_client::RemoteServerError;

// Drops the line unless debug output is on. The argument is built before this test runs, so a
// fmt::format at a call site is paid for either way.
void debug(const std::string& line) {
  if (mcp_client::debug_on()) mcp_client::debug_line(line);
}

// Index of T among the alternatives of RemoteServerError::Variant, found by putting a
// default-built T into the variant. handle_auth_error compares it with remote_error_kind(), so
// reordering the alternatives needs no change here. T must be default-constructible.
template <typename T>
constexpr std::size_t kind_of() {
  return RemoteServerError::Variant(T{}).index();
}

// Process-wide, and nothing here clears it once set. The two-argument handle_auth_error reads it;
// the overload taking `interactive` does not, so a caller of that one decides for itself.
std::atomic<bool> g_interactive_forbidden{false};

// Redirecting either stream is enough to make the process count as non-interactive; standard error
// is not looked at.
bool at_terminal() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

// The registration endpoint the challenge's resource metadata leads to: the
// first authorization server's, written inline or read from its issuer's
// metadata. Later servers are not looked at; a failed fetch is dropped.
std::optional<std::string> registration_endpoint(const std::optional<std::string>& www_authenticate) {
  if (!www_authenticate) return std::nullopt;
  const auto url = mcp_client::parse_resource_metadata(*www_authenticate);
  if (!url) return std::nullopt;
  auto prm = mcp_client::fetch_prm(*url);
  if (!prm || prm->authorization_servers.empty()) return std::nullopt;
  const records::AuthorizationServerRef& first = prm->authorization_servers.front();
  // Inline metadata is final even when it names no registration endpoint: the issuer is then not
  // asked. A server given by its issuer alone costs one more lookup.
  if (first.metadata) return first.metadata->registration_endpoint;
  auto endpoints = issuer_endpoints(first.issuer);
  return endpoints ? endpoints->registration_endpoint : std::nullopt;
}

// A "urn:" redirect has no host or port, so there is no listener address to adjust. The prefix is
// matched case-sensitively.
bool out_of_band(std::string_view redirect_uri) { return redirect_uri.starts_with("urn:"); }

// `redirect_uri` with its port set to the one the listener will take, so the
// client is registered for the very URI the flow sends. Unchanged when no
// port can be chosen or set (the flow then reports why).
std::string with_listener_port(const std::string& redirect_uri) {
  if (out_of_band(redirect_uri)) return redirect_uri;
  const auto port = oauth_handler::find_available_port(redirect_uri);
  if (!port) return redirect_uri;
  auto moved = oauth_handler::redirect_uri_with_port(redirect_uri, *port);
  return moved ? *moved : redirect_uri;
}

// Quotes and escapes each item as a JSON string, so a scope holding a comma or a quote stays
// readable: mcp:tools and mcp:admin give ["mcp:tools", "mcp:admin"]. An empty list gives [].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += nlohmann::json(items[i]).dump();
  }
  return out + "]";
}

// Goes to standard error because standard output may belong to another program when the process
// runs on pipes.
void needs_authorization_line(const std::string& server) {
  mcp_client::stderr_line(
      fmt::format("🔐 {} needs authorization — run: orv-core credentials {} auth", server, server));
}

// The discovery save. True when it stopped the hand-over (a configuration
// saved without a client: the person has to name one).
bool save_discovered(const std::string& server, std::int64_t server_id,
                     const std::shared_ptr<db::Database>& database,
                     const RemoteServerError::AuthenticationRequired& required, bool interactive) {
  // The caller must have checked that oauth_info is present. `info` refers into the error held by
  // the transport, so that transport must stay in place until the save is done.
  const mcp_client::OAuthDiscoveryInfo& info = *required.oauth_info;
  debug("🔍 OAuth configuration discovered via PRM. Saving to database...");
  std::optional<db::OAuthConfig> stored;
  if (auto read = database->get_oauth_config(server_id); read && *read) stored = std::move(**read);

  std::string redirect_uri =
      stored && !stored->redirect_uri.empty() ? stored->redirect_uri : std::string(kDiscoveredRedirectUri);
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  // A stored client is used again: each registration makes a new client at
  // the provider, and a process on pipes may meet the 401 at every connect.
  const bool has_client = stored && stored->client_id && !stored->client_id->empty();
  // With a stored client the lookup is skipped altogether, so the resource metadata is not fetched
  // again either.
  if (const auto endpoint = has_client ? std::nullopt : registration_endpoint(required.www_authenticate)) {
    debug("🔐 Attempting Dynamic Client Registration (DCR)...");
    // On pipes no flow follows, so no port is searched for and the redirect URI is registered as
    // it stands.
    if (interactive) redirect_uri = with_listener_port(redirect_uri);
    // The handler needs a configuration to be built, but the full one does not exist yet. The
    // endpoint and the redirect URI are passed to the registration call directly.
    db::OAuthConfig bare;
    bare.server_id = server_id;
    bare.redirect_uri = redirect_uri;
    const oauth_handler::OAuthHandler handler(bare, database);
    if (auto registered = handler.register_dynamic_client(*endpoint, redirect_uri)) {
      debug("✅ DCR successful - client registered automatically");
      client_id = std::move(registered->client_id);
      client_secret = std::move(registered->client_secret);
    } else {
      // Not an end: the endpoints are still saved below, and the missing client id then makes this
      // function report that the person has to act.
      debug(fmt::format("⚠️  DCR failed: {} - falling back to manual configuration", registered.error().message()));
    }
  }

  std::optional<std::string> scope;
  if (info.scopes_supported && !info.scopes_supported->empty()) {
    scope = kept_scopes(*info.scopes_supported);
    if (!scope) {
      debug(fmt::format("⚠️  Discovered scopes are MCP-specific ({}) — omitting from OAuth config. Configure valid "
                        "scopes manually.",
                        debug_list(*info.scopes_supported)));
    }
  }

  // client_id is empty here when a stored client is reused or none was registered; passing
  // `stored` lets the earlier client, scope and provider fill such gaps.
  const db::OAuthConfig config =
      discovered_config(server_id, stored, info, client_id, client_secret, scope, redirect_uri);
  // A failed save does not stop the hand-over. The caller reads the database again and goes on
  // with whatever configuration is there.
  if (auto saved = database->save_oauth_config(config); !saved) {
    debug(fmt::format("⚠️  Failed to save OAuth config: {}", saved.error().message()));
    return false;
  }
  debug("✅ OAuth configuration saved");
  if (config.client_id) return false;
  if (interactive) {
    project::print_line("📝 Please configure OAuth client credentials:");
    project::print_line(fmt::format(
        "   orv-core credentials {} o-auth --client-id YOUR_CLIENT_ID --client-secret YOUR_CLIENT_SECRET", server));
  } else {
    needs_authorization_line(server);
  }
  return true;
}

}  // namespace

// Whether a scope was kept is tracked in `any`, so the separator goes only between kept items:
// read, mcp:tools, write gives "read write", with no double blank where the middle one fell out.
std::optional<std::string> kept_scopes(const std::vector<std::string>& scopes) {
  std::string joined;
  bool any = false;
  for (const std::string& scope : scopes) {
    if (scope.starts_with("mcp:")) continue;
    if (any) joined += ' ';
    joined += scope;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// Id and secret are taken as a pair from one source. Mixing them would join a newly registered
// public client, which has no secret, with the secret of the stored one.
db::OAuthConfig discovered_config(std::int64_t server_id, const std::optional<db::OAuthConfig>& stored,
                                  const mcp_client::OAuthDiscoveryInfo& info,
                                  const std::optional<std::string>& client_id,
                                  const std::optional<std::string>& client_secret,
                                  const std::optional<std::string>& scope, const std::string& redirect_uri) {
  db::OAuthConfig config;
  config.server_id = server_id;
  config.authorization_endpoint = info.authorization_endpoint.value_or("");
  config.token_endpoint = info.token_endpoint.value_or("");
  config.redirect_uri = redirect_uri;
  if (client_id) {
    // A registered client comes with its own secret, or none.
    config.client_id = client_id;
    config.client_secret = client_secret;
  } else if (stored) {
    config.client_id = stored->client_id;
    config.client_secret = stored->client_secret;
  }
  // Read as a chain: the discovered value, else the stored one, else none. The provider name on
  // the next line follows the same order.
  config.scope = scope ? scope : stored ? stored->scope : std::nullopt;
  config.provider_name = info.issuer ? info.issuer : stored ? stored->provider_name : std::nullopt;
  return config;
}

void forbid_interactive_authorisation() { g_interactive_forbidden.store(true); }

// Once interaction is forbidden the terminal is not even asked.
Result<bool> handle_auth_error(mcp_client::UniversalMCPClient& client, const Error& failure) {
  return handle_auth_error(client, failure, !g_interactive_forbidden.load() && at_terminal());
}

Result<bool> handle_auth_error(mcp_client::UniversalMCPClient& client, const Error& failure, bool interactive) {
  // An error that carries no typed kind gives none here, whatever its text says, and is left to
  // the caller like a timeout would be.
  const auto kind = mcp_client::remote_error_kind(failure);
  if (!kind || (*kind != kind_of<RemoteServerError::AuthenticationFailed>() &&
                *kind != kind_of<RemoteServerError::AuthenticationRequired>()))
    return false;

  auto* http = client.transport_as<mcp_client::HttpMCPConnection>();
  // The client keeps the id its caller passed; the transport also knows one
  // found by the server's name.
  std::optional<std::int64_t> server_id = client.server_id();
  if (!server_id && http) server_id = http->server_id();
  const std::shared_ptr<db::Database>& database = client.database();
  if (!server_id || !database) return false;
  const std::string& server = client.server_name();

  // Stays null for AuthenticationFailed, which carries no discovery facts; such a failure goes
  // straight to the stored configuration. The details come from the transport because `failure`
  // supplies just the kind here.
  const RemoteServerError::AuthenticationRequired* required = nullptr;
  if (*kind == kind_of<RemoteServerError::AuthenticationRequired>() && http && http->last_error())
    required = std::get_if<RemoteServerError::AuthenticationRequired>(&http->last_error()->value);
  // Both endpoints are needed for a flow. With one missing, nothing is saved, so a partial
  // discovery cannot replace a complete stored configuration.
  if (required && required->oauth_info && required->oauth_info->authorization_endpoint &&
      required->oauth_info->token_endpoint) {
    if (save_discovered(server, *server_id, database, *required, interactive)) return false;
  }

  // Read after the save, so the flow below uses the endpoints and the client just written. A
  // failed read and a missing row are treated alike.
  auto stored = database->get_oauth_config(*server_id);
  if (!stored || !*stored) return false;
  const db::OAuthConfig& config = **stored;
  // Must come before the client id check, whose advice goes to standard output.
  if (!interactive) {
    needs_authorization_line(server);
    return false;
  }
  if (!config.client_id) {
    project::print_line("📝 OAuth config exists but client_id is missing.");
    project::print_line(
        fmt::format("   Configure with: orv-core credentials {} o-auth --client-id YOUR_CLIENT_ID", server));
    return false;
  }
  debug("🔐 OAuth authentication required. Starting OAuth flow...");
  const oauth_handler::OAuthHandler handler(config, database);
  // The reason is shown in debug output only, and the client keeps its old transport.
  if (auto flow = handler.start_flow(); !flow) {
    debug(fmt::format("❌ OAuth flow failed: {}", flow.error().message()));
    return false;
  }
  debug("✅ OAuth token obtained. Reconnecting...");

  const auto* remote = std::get_if<db::MCPConnectionType::HTTP>(&client.connection_type().value);
  if (!remote) return true;
  // Built from the configured URL and headers plus the server id and database, through which the
  // new token is found. The headers of the old transport are not copied, so a refused token does
  // not come along.
  auto rebuilt = mcp_client::HttpMCPConnection::new_with_credentials(remote->url, server_id, server, database,
                                                                      remote->headers, remote->transport);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  // `http` and `required` point into the transport replaced here and must not be used past this
  // line.
  client.replace_transport(std::move(*rebuilt));
  return true;
}

}  // namespace orv::oauth_bridge
