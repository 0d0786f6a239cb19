// Dynamic client registration (RFC 7591): one POST of the client's metadata
// to the provider and the answer kept in dynamic_oauth_clients. The client
// secret of the answer never reaches an error or a debug line.
#include "oauth_handler/handler.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "db/database.h"
#include "net/http_status.h"
#include "oauth_handler/request.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::oauth_handler {

namespace {

constexpr std::string_view kDefaultClientName = "orv MCP Client";

std::string client_name() {
  if (const auto value = env::get("OAUTH_DCR_CLIENT_NAME")) {
    const auto trimmed = util::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultClientName);
}

// orv has no public home page to name, so there is none unless the
// environment gives one.
std::optional<std::string> client_uri() {
  if (const auto value = env::get("OAUTH_DCR_CLIENT_URI")) {
    const auto trimmed = util::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

struct Registration {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::int64_t> client_secret_expires_at;
};

bool optional_string(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it == doc.end() || it->is_null() || it->is_string();
}

// An integer of the signed 64-bit range, null or absent.
bool optional_i64(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  return !it->is_number_unsigned() ||
         it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// The provider's answer; the causes name what is wrong, never a value.
Result<Registration> read_registration(const std::string& body) {
  if (auto parsed = util::parse_json(body); !parsed) return fail("the body is not valid JSON");
  std::set<std::string> keys;
  bool repeated = false;
  const nlohmann::json doc = nlohmann::json::parse(
      body,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        return true;
      },
      false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the body is not a JSON object");
  if (repeated) return fail("a member is given twice");
  const auto id = doc.find("client_id");
  if (id == doc.end()) return fail("missing client_id");
  if (!id->is_string()) return fail("client_id is not a string");
  for (const char* key : {"client_secret", "registration_access_token", "registration_client_uri"}) {
    if (!optional_string(doc, key)) return fail(fmt::format("{} is not a string", key));
  }
  for (const char* key : {"client_id_issued_at", "client_secret_expires_at"}) {
    if (!optional_i64(doc, key)) return fail(fmt::format("{} is not an integer", key));
  }
  Registration out;
  out.client_id = id->get<std::string>();
  if (const auto it = doc.find("client_secret"); it != doc.end() && it->is_string()) {
    out.client_secret = it->get<std::string>();
  }
  if (const auto it = doc.find("client_secret_expires_at"); it != doc.end() && it->is_number_integer()) {
    out.client_secret_expires_at = it->get<std::int64_t>();
  }
  return out;
}

}  // namespace

Result<RegisteredClient> OAuthHandler::register_dynamic_client(std::string_view registration_endpoint,
                                                               std::string_view redirect_uri) const {
  if (db::debug_enabled()) {
    fmt::print(stderr, "🔐 Registering dynamic OAuth client...\n   Registration endpoint: {}\n", registration_endpoint);
  }
  nlohmann::ordered_json body;
  body["redirect_uris"] = nlohmann::ordered_json::array({std::string(redirect_uri)});
  body["client_name"] = client_name();
  // An absent value is left out rather than sent as null: providers that
  // validate the metadata refuse a null where they expect a string.
  if (auto uri = client_uri()) body["client_uri"] = std::move(*uri);
  if (config_.scope) body["scope"] = *config_.scope;
  body["grant_types"] = nlohmann::ordered_json::array({"authorization_code", "refresh_token"});
  body["response_types"] = nlohmann::ordered_json::array({"code"});

  OAuthRequest request;
  request.method = "POST";
  request.url = std::string(registration_endpoint);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.carries_credentials = true;
  auto response = oauth_request(request);
  if (!response) return fail(response.error().context("Failed to send DCR request"));
  const long status = response->status();
  if (!response->ok() && status == 0) return fail(Error(response->message).context("Failed to send DCR request"));
  if (status < 200 || status > 299) {
    const std::string text = response->ok() ? response->body : std::string("Unknown error");
    return fail(fmt::format("DCR registration failed: HTTP {} - {}", net::status_text(status), text));
  }
  if (!response->ok()) return fail(Error(response->message).context("Failed to parse DCR response"));
  auto registration = read_registration(response->body);
  if (!registration) return fail(registration.error().context("Failed to parse DCR response"));

  if (db::debug_enabled()) {
    fmt::print(stderr, "✅ Dynamic client registered successfully\n   Client ID: {}\n", registration->client_id);
  }
  std::optional<std::string> expires_at;
  if (registration->client_secret_expires_at) expires_at = std::to_string(*registration->client_secret_expires_at);
  Status stored = database_ ? Status() : fail("no database to store the client in");
  if (stored) {
    auto saved = database_->save_dynamic_oauth_client(
        config_.server_id, registration->client_id,
        registration->client_secret ? std::optional<std::string_view>(*registration->client_secret) : std::nullopt,
        registration_endpoint, expires_at ? std::optional<std::string_view>(*expires_at) : std::nullopt);
    if (!saved) stored = fail(saved.error());
  }
  if (!stored && db::debug_enabled()) {
    fmt::print(stderr, "⚠️  Failed to save dynamic client credentials: {}\n", stored.error().chain());
  }
  return RegisteredClient{registration->client_id, registration->client_secret};
}

}  // namespace orv::oauth_handler
