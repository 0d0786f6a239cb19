// Handler of `credentials <SERVER> <verb>`: what orv-core keeps to
// authenticate to one registered MCP server. Static credentials (a value
// sealed in the core file, or the name of an environment variable), the
// server's OAuth configuration, the interactive OAuth flow and a look at the
// scopes an authorization server offers. No verb prints a credential value.
#include "cli/commands/credentials.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/dispatch.h"
#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "net/curl_url.h"
#include "net/http_status.h"
#include "oauth_handler/handler.h"
#include "oauth_handler/request.h"
#include "project/output.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli {

namespace oauth {

namespace {

namespace verbs = cmd::credentials_cmd;
using project::print_line;

// Used only when a server gets its first OAuth configuration; a stored address or --redirect-uri
// takes its place.
constexpr std::string_view kDefaultRedirectUri = "http://localhost:8080/callback";
// Where an OAuth authorization server publishes its metadata. The leading slash matters, because
// discover_scopes strips trailing slashes from the base before joining the two.
constexpr std::string_view kWellKnownPath = "/.well-known/oauth-authorization-server";

// What add fills in for a header name or format the user did not give. An empty format means none
// is stored.
struct HeaderDefaults {
  std::string name;
  std::optional<std::string> format;
};

// Types match exactly: "Bearer_Token" or " api_key" take the catch-all row.
HeaderDefaults header_defaults(std::string_view type) {
  if (type == "api_key") return {"X-API-Key", std::nullopt};
  if (type == "bearer_token" || type == "oauth_token") return {"Authorization", "Bearer {token}"};
  return {"Authorization", std::nullopt};
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

// Saves one credential for the server, either as the name of an environment variable or as the
// value itself. Each source has its own save, and the confirmation is printed only after that save
// succeeded.
Status add(const verbs::Add& verb, db::Database& database, std::int64_t server_id) {
  HeaderDefaults defaults = header_defaults(verb.cred_type);
  db::NewServerCredential credential;
  credential.server_id = server_id;
  credential.credential_type = verb.cred_type;
  // Header and format fall back independently: bearer_token with only --header given still gets
  // the format "Bearer {token}", under the chosen header name.
  credential.header_name = verb.header ? *verb.header : std::move(defaults.name);
  credential.header_format = verb.format ? verb.format : std::move(defaults.format);

  // A variable name wins over a value given beside it; the value is dropped.
  if (verb.from_env) {
    // Only the variable's name is stored and credential_value stays unset. Whether the variable
    // exists is not checked here; the test verb looks it up.
    credential.env_var_name = *verb.from_env;
    credential.source = "env";
    if (auto saved = database.save_server_credential(credential); !saved) return fail(saved.error());
    print_line(fmt::format("✅ Credential saved: {} (using environment variable: {})", verb.cred_type,
                           *verb.from_env));
    print_line(fmt::format("💡 Make sure {} is set in your .env file", *verb.from_env));
    return {};
  }
  // Refuses only a missing value, before anything is saved; a blank one is still passed on to the
  // save.
  if (!verb.value) return fail("Either --from-env <env_var> or <value> must be provided");
  credential.credential_value = *verb.value;
  credential.source = "database";
  if (auto saved = database.save_server_credential(credential); !saved) return fail(saved.error());
  print_line(fmt::format("✅ Credential saved: {} (stored in database)", verb.cred_type));
  return {};
}

// Shows type, source, variable name and header, and never touches credential_value. A server
// without credentials is a normal answer, not a failure.
Status list(db::Database& database, std::int64_t server_id, std::string_view server) {
  auto credentials = database.load_server_credentials(server_id);
  if (!credentials) return fail(credentials.error());
  if (credentials->empty()) {
    print_line(fmt::format("No credentials configured for server '{}'", server));
    return {};
  }
  print_line(fmt::format("Credentials for server '{}':", server));
  for (const auto& c : *credentials) {
    print_line(fmt::format("  • {} ({})", c.credential_type, c.source));
    if (c.env_var_name) print_line(fmt::format("    └─ Environment variable: {}", *c.env_var_name));
    if (c.header_name) print_line(fmt::format("    └─ Header: {}", *c.header_name));
  }
  return {};
}

// Hands the type over exactly as typed, neither trimmed nor changed in case. The confirmation
// means the delete reported no error.
Status remove(const verbs::Remove& verb, db::Database& database, std::int64_t server_id) {
  if (auto removed = database.delete_server_credential(server_id, verb.cred_type); !removed)
    return fail(removed.error());
  print_line(fmt::format("✅ Removed credential: {}", verb.cred_type));
  return {};
}

// Whether a credential has something to send: an environment credential's
// variable is set (to valid UTF-8, empty counts), any other holds a value
// that is not only white space.
bool present(const db::ServerCredential& c) {
  if (c.source == "env") {
    if (!c.env_var_name) return false;
    // Looks in this process's own environment, so a variable set only for some other process
    // counts as missing.
    const char* value = std::getenv(c.env_var_name->c_str());
    return value != nullptr && util::is_valid_utf8(value);
  }
  return c.credential_value && !blank(*c.credential_value);
}

// Reports whether each credential could be read and has something to send, without contacting the
// server. Missing or unreadable entries are findings in the output; the command itself still
// succeeds.
Status test(db::Database& database, std::int64_t server_id, std::string_view server) {
  auto credentials = database.load_server_credentials(server_id);
  if (!credentials) return fail(credentials.error());
  if (credentials->empty()) {
    print_line(fmt::format("No credentials configured for server '{}'", server));
    return {};
  }
  print_line(fmt::format(
      "Credentials for server '{}' (readable-and-present, NOT a live connection test):", server));
  std::size_t unreadable = 0;
  for (const auto& c : *credentials) {
    // This reason takes precedence: an entry that carries one is reported as unreadable and never
    // reaches present(), which would otherwise judge it by its value or variable alone.
    if (c.needs_reauth_reason) {
      print_line(fmt::format("  • {}: 🔑 unreadable — {}", c.credential_type, *c.needs_reauth_reason));
      ++unreadable;
    } else {
      print_line(fmt::format("  • {}: {}", c.credential_type, present(c) ? "✅ present" : "❌ missing"));
    }
  }
  if (unreadable > 0) {
    print_line("");
    print_line(fmt::format(
        "{} credential(s) must be re-entered — reconnect this server from the Console.", unreadable));
  }
  return {};
}

// Starting point for a server with no stored configuration. It sets no endpoints, so
// configure_oauth can save the result only once the options have supplied them.
db::OAuthConfig fresh_config(std::int64_t server_id) {
  db::OAuthConfig config;
  config.server_id = server_id;
  config.redirect_uri = std::string(kDefaultRedirectUri);
  return config;
}

// Merges the given options over the stored configuration and saves the whole. With both endpoints
// already stored, passing --client-id alone changes the client id and keeps everything else.
Status configure_oauth(const verbs::OAuth& verb, db::Database& database, std::int64_t server_id,
                       std::string_view server) {
  auto stored = database.get_oauth_config(server_id);
  if (!stored) return fail(stored.error());
  // Two layers: the outer result failed if the read failed, the inner optional is empty if the
  // server has no configuration yet.
  db::OAuthConfig config = *stored ? std::move(**stored) : fresh_config(server_id);

  if (verb.auth_endpoint) config.authorization_endpoint = *verb.auth_endpoint;
  if (verb.token_endpoint) config.token_endpoint = *verb.token_endpoint;
  if (verb.client_id) config.client_id = *verb.client_id;
  if (verb.client_secret) config.client_secret = *verb.client_secret;
  if (verb.redirect_uri) config.redirect_uri = *verb.redirect_uri;
  if (verb.provider) config.provider_name = *verb.provider;
  // A blank scope clears it; any other is kept as typed, spaces and all.
  if (verb.scope) config.scope = blank(*verb.scope) ? std::nullopt : verb.scope;

  // Checked after the merge, so endpoints may come from the stored row and need not be repeated.
  // An option given as an empty string overwrites the stored endpoint and is refused here, leaving
  // the stored row as it was.
  if (config.authorization_endpoint.empty() || config.token_endpoint.empty())
    return fail("OAuth configuration incomplete. Required: --auth-endpoint and --token-endpoint");
  if (auto saved = database.save_oauth_config(config); !saved) return fail(saved.error());

  print_line(fmt::format("✅ OAuth configuration saved for server '{}'", server));
  // Shows the scope as it now stands, whether typed now or kept from before. The client secret is
  // saved as well but never echoed.
  if (config.scope) print_line(fmt::format("   Scope: {}", *config.scope));
  print_line(fmt::format("💡 Run 'orv-core credentials {} auth' to start OAuth flow", server));
  return {};
}

// Runs the interactive flow for a configuration saved earlier by configure_oauth. It takes the
// shared pointer, not a reference like the other verbs, because the handler is constructed with
// it.
Status authorize(const std::shared_ptr<db::Database>& database, std::int64_t server_id,
                 std::string_view server) {
  auto stored = database->get_oauth_config(server_id);
  if (!stored) return fail(stored.error());
  if (!*stored)
    return fail(fmt::format(
        "OAuth not configured for server '{}'. Configure it first with 'orv-core credentials {} o-auth'",
        server, server));
  // The configuration is moved into the handler, so stored must not be read after this line.
  oauth_handler::OAuthHandler handler(std::move(**stored), database);
  if (auto done = handler.start_flow(); !done) return fail(done.error());
  print_line(fmt::format("✅ OAuth authentication completed for server '{}'", server));
  return {};
}

// scheme://host[:port] of the authorization endpoint; an explicit port is
// kept, since a provider on a non-default port serves its metadata there.
Result<std::string> endpoint_origin(std::string_view endpoint) {
  // Everything after the authority is dropped: host "idp" with port 8443 and path
  // "/oauth/authorize" yields scheme, "idp" and ":8443" alone.
  auto parsed = net::parse_curl_url(endpoint);
  if (!parsed) return fail(fmt::format("Invalid authorization endpoint URL: {}", parsed.error().chain()));
  const std::string scheme = net::url_part(parsed->get(), CURLUPART_SCHEME).value_or("");
  const std::string host = net::url_part(parsed->get(), CURLUPART_HOST).value_or("");
  const std::optional<std::string> port = net::url_part(parsed->get(), CURLUPART_PORT);
  std::string origin = fmt::format("{}://{}", scheme, host);
  // Without a port nothing is added, so no stray colon follows the host.
  if (port) origin += ":" + *port;
  return origin;
}

// Dumping throws on strings that are not valid UTF-8. The result is then empty text, so a document
// that cannot be shown does not abort the command.
std::string pretty_json(const nlohmann::json& document) {
  try {
    return document.dump(2);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// Fetches the authorization server's metadata and lists the scopes it offers. It stores nothing;
// the closing hint shows the command that would save them.
Status discover_scopes(const verbs::DiscoverScopes& verb, db::Database& database,
                       std::int64_t server_id, std::string_view server) {
  std::string base;
  // A given base address makes a stored configuration unnecessary, though the server must still be
  // registered, since configure looks it up first. The well-known path is appended to this address
  // too, so it should be the base and not the metadata document itself.
  if (verb.discovery_url) {
    base = *verb.discovery_url;
  } else {
    auto stored = database.get_oauth_config(server_id);
    if (!stored) return fail(stored.error());
    if (!*stored)
      return fail(fmt::format(
          "OAuth not configured for server '{}'. Either configure it first or provide --discovery-url",
          server));
    // Only the origin of the stored endpoint serves as base, because its path leads to the
    // authorization page and not to the metadata.
    auto origin = endpoint_origin((*stored)->authorization_endpoint);
    if (!origin) return fail(origin.error());
    base = std::move(*origin);
  }
  print_line(fmt::format("🔍 Discovering OAuth scopes from: {}", base));

  while (!base.empty() && base.back() == '/') base.pop_back();
  oauth_handler::OAuthRequest request;
  // The base has lost its trailing slashes and the path begins with one, so exactly one joins
  // them: a base ending in "/tenant//" gives "/tenant/.well-known/oauth-authorization-server".
  request.url = base + std::string(kWellKnownPath);
  request.limit = oauth_handler::request_limits().token;
  auto sent = oauth_handler::oauth_request(request);
  // Three failures are told apart: the request call itself failed, it returned a response that is
  // not ok and carries a message, or a server answered with a status outside 200 to 299. The last
  // one quotes the body, which often explains the refusal.
  if (!sent) return fail(fmt::format("Failed to fetch discovery metadata: {}", sent.error().chain()));
  const net::HttpResponse& response = *sent;
  if (!response.ok()) return fail(fmt::format("Failed to fetch discovery metadata: {}", response.message));
  if (response.status() < 200 || response.status() > 299)
    return fail(fmt::format("Discovery endpoint returned error: {} - {}",
                            net::status_text(response.status()), response.body));

  auto document = util::parse_json(response.body);
  if (!document) return fail(fmt::format("Failed to parse discovery metadata: {}", document.error().chain()));

  const auto member = document->is_object() ? document->find("scopes_supported") : document->end();
  // Valid JSON without a usable list is no error: a top-level array, a missing field and a field
  // that is not an array all print the metadata and succeed. The order of the tests ensures member
  // is dereferenced only when it points at an element.
  if (!document->is_object() || member == document->end() || !member->is_array()) {
    print_line("⚠️  No 'scopes_supported' field found in discovery metadata");
    print_line("   Full metadata:");
    print_line(pretty_json(*document));
    return {};
  }
  // Elements that are not strings are skipped: ["read", 7, "write"] leaves two scopes. An empty
  // list, or one without strings, ends in the notice below.
  std::vector<std::string> scopes;
  for (const auto& element : *member)
    if (element.is_string()) scopes.push_back(element.get<std::string>());
  if (scopes.empty()) {
    print_line("⚠️  No scopes found in discovery metadata");
    return {};
  }
  print_line("✅ Available OAuth scopes:");
  for (const auto& scope : scopes) print_line(fmt::format("   - {}", scope));
  print_line("");
  // OAuth writes several scopes as one space-separated string, so "read" and "write" become
  // --scope "read write", quoted to stay a single argument.
  print_line(fmt::format("💡 Use: orv-core credentials {} o-auth --scope \"{}\"", server,
                         fmt::join(scopes, " ")));
  return {};
}

}  // namespace

// Resolves the server name to its row id once, before any verb runs, so every verb requires a
// registered server and the database helpers work by id. The name itself is passed along only for
// messages.
Status configure(const cmd::Credentials& command, const std::shared_ptr<db::Database>& database) {
  const std::string& server = command.server;
  auto row = database->get_server(server);
  // A failed lookup and an unknown name are separate cases: the first returns the database error,
  // the second tells the user how to connect the server.
  if (!row) return fail(row.error());
  if (!*row)
    return fail(fmt::format("Server '{}' not found. Connect it first with: orv-core connect {} <command>",
                            server, server));
  const std::int64_t id = (*row)->id;

  // Chooses the handler at compile time by the verb's exact type. The final static_assert depends
  // on V, so it fires only when a verb type matches no branch: adding a verb without a handler
  // here stops the build.
  return command.command.visit([&](const auto& verb) -> Status {
    using V = std::decay_t<decltype(verb)>;
    if constexpr (std::is_same_v<V, verbs::Add>) return add(verb, *database, id);
    else if constexpr (std::is_same_v<V, verbs::List>) return list(*database, id, server);
    else if constexpr (std::is_same_v<V, verbs::Remove>) return remove(verb, *database, id);
    else if constexpr (std::is_same_v<V, verbs::Test>) return test(*database, id, server);
    else if constexpr (std::is_same_v<V, verbs::OAuth>) return configure_oauth(verb, *database, id, server);
    else if constexpr (std::is_same_v<V, verbs::Auth>) return authorize(database, id, server);
    else if constexpr (std::is_same_v<V, verbs::DiscoverScopes>)
      return discover_scopes(verb, *database, id, server);
    else static_assert(sizeof(V) == 0, "every credentials verb has a handler");
  });
}

}  // namespace oauth

namespace cmd {

// The core database must already be open, since configure dereferences the pointer at once.
Status handle(const Credentials& command, DispatchContext& context) {
  return oauth::configure(command, context.core_db);
}

}  // namespace cmd

}  // namespace orv::cli
