// The OAuth routes of the local HTTP API: the console reads each server's
// connection and credential state, stores an API key, starts a browser
// authorization and receives its callback, revokes a server and clears its
// tokens. The OAuth work itself is the two-step authorization of
// oauth_bridge; these handlers read the request, call it or the credential
// records, and answer.
//
// Secrets stay out of the answers: header values in the status listing are
// masked, and the callback page tells only the console's own origins.
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_http/api.h"
#include "api_http/auth.h"
#include "api_http/oauth_requests.h"
#include "api_http/connection_view.h"
#include "api_http/routes.h"
#include "channel/json_depth.h"
#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "oauth_bridge/two_step.h"
#include "util/form_text.h"
#include "util/mask_secret.h"

namespace orv::api_http::routes::oauth {
namespace {

using json = nlohmann::json;

ApiResponse internal_error(const Error& error) { return error_answer(500, error.message()); }

// The stored columns the listing shows as they are, by server name. The
// listing's records carry the parsed connection only, and the health reader
// refuses a NULL health_status, which the console shows as null.
struct StoredColumns {
  std::optional<std::string> connection_config;
  std::optional<std::string> health_status;
};

Result<std::map<std::string, StoredColumns>> stored_columns(db::Database& database) {
  return database.with([](db::Connection& c) -> Result<std::map<std::string, StoredColumns>> {
    auto st = c.prepare("SELECT name, connection_config, health_status FROM mcp_servers");
    if (!st) return fail(st.error());
    std::map<std::string, StoredColumns> columns;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto name = st->read_text(0);
      if (!name) return fail(name.error());
      auto config = st->read_optional_text(1);
      if (!config) return fail(config.error());
      auto health = st->read_optional_text(2);
      if (!health) return fail(health.error());
      columns[std::move(*name)] = StoredColumns{std::move(*config), std::move(*health)};
    }
    return columns;
  });
}

// --- the callback page ------------------------------------------------------

// For a JavaScript string in single quotes inside a <script> element: the
// quotes, the backslash, line breaks and the markup characters escaped, so
// no value can end the string or the element.
std::string script_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line in older script engines.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (c < 0x20 || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An origin postMessage takes: "http" or "https", "://", then a host with an
// optional port, nothing after. Anything else would make the page's script
// throw before it closes the window.
bool plausible_origin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (char c : rest) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
                         c == '[' || c == ']';
    if (!allowed) return false;
  }
  return true;
}

// Where the page may post its outcome: the origins whose pages may call the
// API (the console's web server under both loopback names, and those of
// ORV_API_ALLOWED_ORIGINS), less any that postMessage would refuse.
std::vector<std::string> console_origins(const ApiState& state) {
  std::vector<std::string> origins;
  for (const std::string& origin : auth::origin_policy(state.root, state.port).allowed_origins) {
    if (plausible_origin(origin)) origins.push_back(origin);
  }
  return origins;
}

// The page the provider's redirect opens: it tells the window that opened
// it the outcome (to the console's origins only) and closes itself.
std::string callback_page(std::string_view status, std::string_view detail, std::string_view server_name,
                          const std::vector<std::string>& origins) {
  const bool success = status == "success";
  const std::string title = success ? "Connected!" : "Connection failed";
  const std::string message =
      success ? "Successfully connected <strong>" + util::html_escape(server_name) + "</strong>. You can close this tab."
              : "OAuth error: <code>" + util::html_escape(detail) + "</code>";
  std::string targets;
  for (const auto& origin : origins) targets += (targets.empty() ? "'" : ", '") + script_escape(origin) + "'";
  std::string page;
  page += "<!DOCTYPE html><html><head><title>" + title + "</title>\n";
  page += "<style>body{font-family:system-ui;max-width:480px;margin:4rem auto;padding:1rem;text-align:center}</style>\n";
  page += "</head><body>\n";
  page += "<h2>" + title + "</h2><p>" + message + "</p>\n";
  page += "<script>\n";
  page += "  window.opener && [" + targets +
          "].forEach((origin) => window.opener.postMessage({type:'oauth-callback',status:'" + script_escape(status) +
          "',server:'" + script_escape(server_name) + "'}, origin));\n";
  page += "  setTimeout(() => window.close(), 2000);\n";
  page += "</script>\n";
  page += "</body></html>";
  return page;
}

ApiResponse page_answer(const ApiState& state, std::string_view status, std::string_view detail,
                        std::string_view server_name) {
  ApiResponse answer;
  answer.status = 200;
  answer.content_type = "text/html; charset=utf-8";
  answer.body = callback_page(status, detail, server_name, console_origins(state));
  return answer;
}

// --- the common first step --------------------------------------------------

// The server's row id, or the answer that ends the route (500 for a database
// error, 404 for no such server).
std::expected<std::int64_t, ApiResponse> server_id(db::Database& database, const std::string& name) {
  auto found = database.get_server(name);
  if (!found) return std::unexpected(internal_error(found.error()));
  if (!*found) return std::unexpected(error_answer(404, "server '" + name + "' not found"));
  return (*found)->id;
}

}  // namespace

ApiResponse status(const ApiState& state, const ApiRequest& /*request*/) {
  db::Database& database = *state.core_db;
  auto servers = database.list_server_configs();
  if (!servers) return internal_error(servers.error());
  auto columns = stored_columns(database);
  if (!columns) return internal_error(columns.error());

  json entries = json::array();
  for (const auto& server : *servers) {
    auto credentials = database.load_server_credentials_by_name(server.name);
    if (!credentials) return internal_error(credentials.error());

    bool connected = false;
    for (const auto& credential : *credentials) connected = connected || credential.credential_value.has_value();
    json config = nullptr;
    json health = nullptr;
    if (auto stored = columns->find(server.name); stored != columns->end()) {
      if (stored->second.connection_config) {
        config = masked_config(*stored->second.connection_config, server.config.connection_type);
      }
      if (stored->second.health_status) health = *stored->second.health_status;
    }
    entries.push_back({{"connected", connected},
                       {"connection_config", std::move(config)},
                       {"connection_type", connection_text(server.config.connection_type)},
                       {"credential_count", credentials->size()},
                       {"health", std::move(health)},
                       {"name", server.name}});
  }
  const std::size_t count = entries.size();
  return ok_answer({{"data", {{"count", count}, {"servers", std::move(entries)}}}});
}

ApiResponse credentials(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<CredentialsRequest>(request);
  if (!body) return body.error();
  db::Database& database = *state.core_db;
  auto id = server_id(database, body->server_name);
  if (!id) return id.error();

  db::NewServerCredential credential;
  credential.server_id = *id;
  credential.credential_type = "api_key";
  credential.source = "http_api";
  credential.credential_value = body->api_key;
  credential.header_name = body->header_name;
  credential.header_format = body->header_format;
  if (auto saved = database.save_server_credential(credential); !saved) return internal_error(saved.error());
  if (auto active = database.set_server_active(body->server_name, true); !active) {
    return internal_error(active.error());
  }
  return ok_answer({{"data", {{"saved", true}, {"server_name", body->server_name}}}});
}

ApiResponse start(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<StartRequest>(request);
  if (!body) return body.error();
  auto begun = oauth_bridge::begin_authorization(state.core_db, body->server_name, body->mcp_url,
                                                 body->redirect_uri, body->client_id, body->client_secret);
  if (!begun) return internal_error(begun.error());
  return ok_answer({{"data",
                     {{"authorize_url", begun->authorize_url},
                      {"server_name", begun->server_name},
                      {"state", begun->state},
                      {"used_dcr", begun->used_dcr}}}});
}

ApiResponse callback(const ApiState& state, const ApiRequest& request) {
  auto query = query_pairs(request);
  if (!query) return query.error();
  const auto value = [&](const char* name) -> std::optional<std::string> {
    auto found = query->find(name);
    if (found == query->end()) return std::nullopt;
    return found->second;
  };
  // The provider's refusal leaves the pending row, so a later callback with
  // a code for the same state can still complete.
  if (auto error = value("error")) return page_answer(state, "error", *error, "");
  const auto code = value("code");
  const auto oauth_state = value("state");
  if (!code || !oauth_state) return page_answer(state, "error", "missing code or state", "");
  auto done = oauth_bridge::authorize_server(state.core_db, *code, *oauth_state);
  if (!done) return page_answer(state, "error", done.error().message(), "");
  return page_answer(state, "success", "", done->server_name);
}

ApiResponse revoke(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<RevokeRequest>(request);
  if (!body) return body.error();
  db::Database& database = *state.core_db;
  auto id = server_id(database, body->server_name);
  if (!id) return id.error();
  // Each removal stands alone: one that fails does not keep the others.
  for (const char* type : {"api_key", "oauth_access_token", "oauth_refresh_token"}) {
    (void)database.delete_server_credential(*id, type);
  }
  (void)database.delete_oauth_config(*id);
  if (auto inactive = database.set_server_active(body->server_name, false); !inactive) {
    return internal_error(inactive.error());
  }
  return ok_answer({{"data", {{"revoked", true}, {"server_name", body->server_name}}}});
}

ApiResponse switch_account(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<SwitchAccountRequest>(request);
  if (!body) return body.error();
  db::Database& database = *state.core_db;
  auto id = server_id(database, body->server_name);
  if (!id) return id.error();
  // The API key and the OAuth configuration (its client registration) stay,
  // so the next start signs in again without registering a new client.
  for (const char* type : {"oauth_access_token", "oauth_refresh_token"}) {
    (void)database.delete_server_credential(*id, type);
  }
  if (auto inactive = database.set_server_active(body->server_name, false); !inactive) {
    return internal_error(inactive.error());
  }
  return ok_answer({{"data", {{"server_name", body->server_name}, {"tokens_removed", true}}}});
}

}  // namespace orv::api_http::routes::oauth
