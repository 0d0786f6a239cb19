// The two-step authorisation; see two_step.h. Each database step is one
// statement on the shared handle; nothing is undone when a later step
// fails, so a begin that fails after registering the server leaves it
// inactive, and a completion that fails after taking the state leaves no
// pending row behind.
#include "oauth_bridge/two_step.h"

#include <chrono>
#include <utility>
#include <variant>

#include "db/credentials.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/debug_log.h"
#include "oauth_bridge/discovery.h"
#include "oauth_handler/handler.h"
#include "util/json_instances.h"

namespace orv::oauth_bridge {
namespace {

// Unix seconds; 0 for a clock before 1970.
std::int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Compact, keys in the declared order, non-ASCII written as UTF-8 (bytes
// that are not UTF-8 replaced rather than thrown over).
std::string compact(const nlohmann::ordered_json& value) {
  // The indent of -1 keeps the whole value on one line, so a server name containing a newline is
  // escaped inside its string and cannot split the output.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// ordered_json keeps keys in the order of insertion, so the order of the assignments below is the
// order in the output; swapping two of them changes the text.
std::string to_json_line(const BeginOutput& output) {
  nlohmann::ordered_json line;
  line["authorize_url"] = output.authorize_url;
  line["state"] = output.state;
  line["server_name"] = output.server_name;
  line["used_dcr"] = output.used_dcr;
  return compact(line);
}

std::string to_json_line(const CompleteOutput& output) {
  nlohmann::ordered_json line;
  line["success"] = output.success;
  line["server_name"] = output.server_name;
  return compact(line);
}

// An absent list, an empty list and a list of nothing but "mcp:" scopes all end as none.
// {"mcp:tools", "files:read", "mcp:x", "profile"} becomes "files:read profile". The prefix test is
// case-sensitive, so "MCP:tools" is kept.
std::optional<std::string> filter_scopes(const std::optional<std::vector<std::string>>& scopes) {
  if (!scopes) return std::nullopt;
  std::string joined;
  for (const std::string& scope : *scopes) {
    if (scope.starts_with("mcp:")) continue;
    // The separator depends on what has been joined so far and not on the position in the list, so
    // skipped scopes at the front leave no leading space.
    if (!joined.empty()) joined += ' ';
    joined += scope;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// Without a '#', find returns npos and substr takes the whole text, so a URL that has no fragment
// comes back unchanged.
std::string strip_fragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

// The returned id ties the later records together: begin_authorization puts it into both the OAuth
// configuration and the pending row, and authorize_server finds the configuration through it.
Result<std::int64_t> register_remote_server(db::Database& database, std::string_view server_name,
                                            std::string_view server_url) {
  db::MCPConnectionType::HTTP connection;
  // The URL is stored as given, fragment included; only the OAuth resource value is cut at the
  // '#'.
  connection.url = std::string(server_url);
  const std::string description = "Remote MCP server: " + std::string(server_name);
  return database.upsert_server(server_name, db::MCPConnectionType(std::move(connection)), description);
}

// The row carries what the completion cannot work out again: the code verifier, and the redirect
// URI exactly as it was used for the authorisation URL. The creation time is stamped here in Unix
// seconds and is what take_pending measures the age from.
Status save_pending(db::Database& database, std::string_view state, std::string_view server_name,
                    std::int64_t server_id, std::string_view code_verifier, std::string_view redirect_uri) {
  db::OAuthPending pending;
  pending.state = std::string(state);
  pending.server_name = std::string(server_name);
  pending.server_id = server_id;
  pending.code_verifier = std::string(code_verifier);
  pending.redirect_uri = std::string(redirect_uri);
  pending.created_at = unix_now();
  return database.save_oauth_pending(pending);
}

// The row is gone before its age is looked at, so an expired state is used up too and a second try
// finds nothing. With created_at 1000, a take at 1600 has age 600 and passes, while one at 1601
// fails.
Result<db::OAuthPending> take_pending(db::Database& database, std::string_view state) {
  auto pending = database.take_oauth_pending(state);
  if (!pending) return pending;
  const std::int64_t now = unix_now();
  // A clock that has moved back behind created_at gives age 0 instead of a negative number.
  const std::int64_t age = now > pending->created_at ? now - pending->created_at : 0;
  if (age > kPendingLifetimeSeconds) return fail("OAuth state expired (older than 10 minutes). Please try again.");
  return pending;
}

// The pending row is written last, so a URL is handed out only once its state can be found again.
// Client selection comes after the server row is written, so a refusal there leaves a registered,
// inactive server.
Result<BeginOutput> begin_authorization(const std::shared_ptr<db::Database>& database,
                                        std::string_view server_name, std::string_view mcp_url,
                                        std::string_view redirect_uri,
                                        const std::optional<std::string>& client_id,
                                        const std::optional<std::string>& client_secret) {
  if (auto made = database->ensure_oauth_pending_table(); !made) return fail(std::move(made.error()));
  // Rows older than the lifetime are purged first: at 10000 the cutoff is 9400. The subtraction is
  // held at 0 for very early clocks. The purge's result is ignored because take_pending checks the
  // age itself, so a leftover row does no harm.
  const std::int64_t now = unix_now();
  (void)database->prune_oauth_pending(now >= kPendingLifetimeSeconds ? now - kPendingLifetimeSeconds : 0);

  // Discovery precedes the first write of a server row, so a server without OAuth metadata leaves
  // no new entry in the database.
  auto endpoints = discover_endpoints(mcp_url);
  if (!endpoints) {
    return fail(endpoints.error().context("OAuth discovery failed — the MCP server does not advertise OAuth metadata"));
  }

  auto server_id = register_remote_server(*database, server_name, mcp_url);
  if (!server_id) return fail(std::move(server_id.error()));
  // This also applies to a server that was already active: beginning again switches it off until a
  // completion succeeds.
  if (auto inactive = database->set_server_active(server_name, false); !inactive) {
    return fail(std::move(inactive.error()));
  }

  // The client fields stay unset here and are filled by one of the branches below, before the
  // configuration is saved.
  db::OAuthConfig config;
  config.server_id = *server_id;
  config.authorization_endpoint = endpoints->authorization_endpoint;
  config.token_endpoint = endpoints->token_endpoint;
  config.redirect_uri = std::string(redirect_uri);
  config.scope = filter_scopes(endpoints->scopes);
  config.provider_name = std::string(server_name);
  config.resource = strip_fragment(mcp_url);

  bool used_dcr = false;
  // A given client id wins even when the provider offers registration. A secret given without an
  // id is not used: the choice then depends on the registration endpoint alone.
  if (client_id) {
    config.client_id = client_id;
    config.client_secret = client_secret;
  } else if (endpoints->registration_endpoint) {
    // Registration runs on the configuration as it stands, before it has a client id. A second
    // handler is built further down once the client is known.
    const oauth_handler::OAuthHandler registrar(config, database);
    auto client = registrar.register_dynamic_client(*endpoints->registration_endpoint, redirect_uri);
    if (!client) {
      return fail("DCR registration failed for " + std::string(server_name) + ": " + client.error().message() +
                  ". This provider may require a manually-created OAuth app. Set client credentials in .env or "
                  "pass --client-id / --client-secret.");
    }
    config.client_id = std::move(client->client_id);
    config.client_secret = std::move(client->client_secret);
    used_dcr = true;
  } else {
    return fail(std::string(server_name) +
                " does not support Dynamic Client Registration and no client credentials were provided. Create an "
                "OAuth app at the provider's developer console and configure credentials.");
  }

  // The completion reads this configuration back by server id, possibly in another process, so it
  // has to be stored before the URL is handed out.
  if (auto saved = database->save_oauth_config(config); !saved) return fail(std::move(saved.error()));

  const oauth_handler::OAuthHandler handler(config, database);
  auto request = handler.authorization_url(redirect_uri);
  if (!request) return fail(std::move(request.error()));
  // The state and the verifier are saved before the state is moved into the result below. The
  // verifier is not part of BeginOutput, so the pending row is how it reaches the completion.
  if (auto saved = save_pending(*database, request->state, server_name, *server_id, request->code_verifier,
                                redirect_uri);
      !saved) {
    return fail(std::move(saved.error()));
  }
  mcp_client::debug_line("✅ [OAuth] Authorization begun; pending state saved for " + std::string(server_name));
  return BeginOutput{std::move(request->url), std::move(request->state), std::string(server_name), used_dcr};
}

// The state is taken before anything else is checked, so each later failure, a rejected code
// included, needs a new begin. Activation comes last, which keeps a server without stored tokens
// inactive.
Result<CompleteOutput> authorize_server(const std::shared_ptr<db::Database>& database, std::string_view code,
                                        std::string_view state) {
  if (auto made = database->ensure_oauth_pending_table(); !made) return fail(std::move(made.error()));
  auto pending = take_pending(*database, state);
  if (!pending) return fail(std::move(pending.error()));

  auto stored = database->get_oauth_config(pending->server_id);
  if (!stored) return fail(std::move(stored.error()));
  // The outer result reports a database failure and the inner optional a missing row; the two give
  // different errors.
  if (!*stored) return fail("No oauth_config found for server_id=" + std::to_string(pending->server_id));
  db::OAuthConfig config = **std::move(stored);
  // A configuration stored without a resource gets it from the server's registered URL. This is
  // best effort: if the server cannot be read or is not an HTTP one, the exchange goes on without
  // a resource.
  if (!config.resource) {
    if (auto server = database->get_server_config(pending->server_name); server && *server) {
      if (const auto* http = std::get_if<db::MCPConnectionType::HTTP>(&(*server)->config.connection_type.value)) {
        config.resource = strip_fragment(http->url);
      }
    }
  }

  const oauth_handler::OAuthHandler handler(std::move(config), database);
  // The redirect URI comes from the pending row, not from the configuration, so it is the one this
  // particular authorisation was begun with.
  auto tokens = handler.exchange_code(code, pending->code_verifier, pending->redirect_uri);
  // The context becomes the outer message, so message() reads just "Token exchange failed" and the
  // cause is found in chain().
  if (!tokens) return fail(tokens.error().context("Token exchange failed"));
  if (auto saved = handler.store_tokens(*tokens); !saved) return fail(std::move(saved.error()));
  if (auto active = database->set_server_active(pending->server_name, true); !active) {
    return fail(std::move(active.error()));
  }
  mcp_client::debug_line("✅ [OAuth] Authorization completed for " + pending->server_name);
  return CompleteOutput{true, pending->server_name};
}

}  // namespace orv::oauth_bridge
