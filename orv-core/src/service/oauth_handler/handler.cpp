// The authorisation request with PKCE, the code exchange, the refresh-token
// grant and the storing of tokens as a server's credentials (handler.h).
// Nothing here writes a secret into an error or a debug line: a token
// endpoint's body is quoted only for a non-2xx status, where it is the
// provider's error text and holds no tokens.
#include "oauth_handler/handler.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/oauth_records.h"
#include "net/curl_url.h"
#include "net/http_status.h"
#include "oauth_handler/request.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::oauth_handler {

namespace {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: a space becomes "+", everything but
// letters, digits and "*-._" is percent-encoded.
std::string form_encode(std::string_view text) {
  // Works byte by byte, so a UTF-8 character becomes one escape per byte: "a b/é" gives
  // "a+b%2F%C3%A9". The ranges are spelled out instead of using isalnum, whose answer depends on
  // the locale.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast a byte above 0x7F could be negative where char is signed, and the shift
    // below would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first, then low: "/" is 0x2F, so 2 and 15 give "2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Keeps the order of the fields and any repeated name; an empty value still gives "name=". Used
// for the authorisation query as well as the token request bodies.
std::string form_text(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// Swaps the two characters of plain base64 that have a meaning in URLs and drops the padding. 16
// bytes encode to 24 characters with two "=", which leaves 22; 86 bytes encode to 116 with one
// "=", which leaves 115.
std::string base64url(const unsigned char* data, std::size_t size) {
  std::string text = util::base64_encode(data, size);
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

Result<std::string> random_base64url(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // RAND_bytes gives 1 only on success. Anything else ends the request, because a buffer left at
  // its zeros would make a predictable state or verifier.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return fail("the system's random generator failed");
  }
  return base64url(buffer.data(), buffer.size());
}

// The hash is taken over the verifier's text, not over the random bytes behind it, since the text
// is what exchange_code sends and what the provider hashes to compare. The 32-byte digest becomes
// 43 characters.
std::string s256_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0 instead of wrapping to a huge unsigned number, which would
  // make every stored expiry look past.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Words of a scope text joined by single spaces; nothing when it has none.
std::optional<std::string> joined_scope(std::string_view scope) {
  std::string out;
  for (const auto word : util::white_space_words(scope)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  // A blank scope counts as no scope, so authorization_url leaves the parameter out and does not
  // send an empty one.
  if (out.empty()) return std::nullopt;
  return out;
}

// A redirect URI is any absolute URI: http and https ones through libcurl's
// parser, others ("urn:ietf:wg:oauth:2.0:oob", an app's own scheme) by the
// generic syntax, which libcurl does not know.
Status check_redirect_uri(std::string_view uri) {
  // The generic form needs a scheme that starts with a letter and at least one character after the
  // colon. For "urn:ietf:wg:oauth:2.0:oob" the colon is at 3, "urn" passes the scheme check, the
  // rest holds no blank or control character, and the URI is accepted without libcurl. The length
  // tests come first so that uri[0] is not read from an empty text.
  const auto colon = uri.find(':');
  bool generic = colon != std::string_view::npos && colon > 0 && colon + 1 < uri.size() &&
                 std::isalpha(static_cast<unsigned char>(uri[0]));
  for (std::size_t i = 0; generic && i < colon; ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    generic = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  for (std::size_t i = 0; generic && i < uri.size(); ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    // Refuses control characters, the space and DEL; bytes from 0x80 up pass.
    generic = c > 0x20 && c != 0x7f;
  }
  // Lowered so that "HTTPS:" is still sent to libcurl. A text that failed the generic checks
  // leaves the scheme empty and goes there too, so its error comes from that parser.
  const std::string scheme = generic ? util::ascii_lower(uri.substr(0, colon)) : std::string();
  if (generic && scheme != "http" && scheme != "https") return {};
  if (auto parsed = net::parse_curl_url(uri); !parsed) return fail(parsed.error());
  return {};
}

// Stands in for the body in errors about a 2xx answer, whose text may hold tokens.
std::string body_size_note(const std::string& body) { return fmt::format("(body of {} bytes)", body.size()); }

// A token response (RFC 6749 5.1) read from a 2xx body, the body itself
// never echoed.
Result<TokenResponse> read_token_body(const std::string& body) {
  auto parsed = util::parse_json(body);
  if (!parsed) {
    return fail(Error("the body is not valid JSON").context("Failed to parse token response " + body_size_note(body)));
  }
  const nlohmann::json& doc = *parsed;
  // The order matters: operator[] on a const JSON object requires the key to exist, so contains
  // has to be asked first.
  if (!doc.is_object() || !doc.contains("access_token") || !doc["access_token"].is_string()) {
    return fail("Missing access_token in response " + body_size_note(body));
  }
  TokenResponse tokens;
  tokens.access_token = doc["access_token"].get<std::string>();
  if (const auto it = doc.find("token_type"); it != doc.end() && it->is_string()) tokens.token_type = it->get<std::string>();
  // A lifetime counts only as a non-negative whole number. 3600 is taken; -1, 3600.5 and the
  // string "3600" leave it empty without failing the response, and the stored token then has no
  // expiry.
  if (const auto it = doc.find("expires_in"); it != doc.end()) {
    if (it->is_number_unsigned()) {
      tokens.expires_in = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      tokens.expires_in = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  if (const auto it = doc.find("refresh_token"); it != doc.end() && it->is_string()) {
    tokens.refresh_token = it->get<std::string>();
  }
  if (const auto it = doc.find("scope"); it != doc.end() && it->is_string()) tokens.scope = it->get<std::string>();
  return tokens;
}

// The provider's error answer (RFC 6749 5.2) in a non-2xx body, when it is one.
std::optional<TokenErrorResponse> read_error_body(const std::string& body) {
  // Gives nothing unless the body is an object with a string "error"; refresh_token then falls
  // back to status_error. Optional fields of another type are passed over.
  auto parsed = util::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& doc = *parsed;
  const auto code = doc.find("error");
  if (code == doc.end() || !code->is_string()) return std::nullopt;
  TokenErrorResponse out;
  out.error = code->get<std::string>();
  if (const auto it = doc.find("error_description"); it != doc.end() && it->is_string()) {
    out.error_description = it->get<std::string>();
  }
  if (const auto it = doc.find("error_uri"); it != doc.end() && it->is_string()) out.error_uri = it->get<std::string>();
  return out;
}

// Puts the body in as received, so callers must have ruled out a 2xx status first.
Error status_error(const net::HttpResponse& response) {
  return Error(fmt::format("Token endpoint returned error {}: {}", net::status_text(response.status()), response.body));
}

}  // namespace

Error refresh_error(const TokenRequestError& failure) {
  // The variant has two alternatives, so when no provider answer is found the std::get below can
  // rely on an Error being there.
  if (const auto* answer = std::get_if<TokenErrorResponse>(&failure)) {
    std::string text = "provider rejected the refresh: " + answer->error;
    if (answer->error_description) text += ": " + *answer->error_description;
    if (answer->error_uri) text += " (see " + *answer->error_uri + ")";
    return Error(std::move(text)).context("Failed to refresh access token");
  }
  return std::get<Error>(failure).context("Failed to refresh access token");
}

// The database may be null for a handler that only builds URLs or exchanges codes; store_tokens is
// where it is needed and checked.
OAuthHandler::OAuthHandler(db::OAuthConfig config, std::shared_ptr<db::Database> database)
    : config_(std::move(config)), database_(std::move(database)) {}

Result<AuthorizationRequest> OAuthHandler::authorization_url(std::string_view redirect_uri) const {
  if (!config_.client_id) {
    return fail("Client ID is required for OAuth flow. If using DCR, call register_dynamic_client() first.");
  }
  auto endpoint = net::parse_curl_url(config_.authorization_endpoint);
  if (!endpoint) return fail(endpoint.error());
  // The token endpoint plays no part in the URL, but a malformed one is found here, before the
  // user is sent to authorise, and not at the exchange.
  if (auto token = net::parse_curl_url(config_.token_endpoint); !token) return fail(token.error());
  if (auto redirect = check_redirect_uri(redirect_uri); !redirect) return fail(redirect.error());

  AuthorizationRequest out;
  auto verifier = random_base64url(86);
  if (!verifier) return fail(verifier.error());
  auto state = random_base64url(16);
  if (!state) return fail(state.error());
  // The verifier stays in the result for the caller to hand to exchange_code; the URL carries only
  // its challenge.
  out.code_verifier = std::move(*verifier);
  out.state = std::move(*state);

  // The redirect URI is the argument and not the one in config_, because the flow may have put a
  // port of its own into it.
  FormFields params = {
      {"response_type", "code"},
      {"client_id", *config_.client_id},
      {"state", out.state},
      {"code_challenge", s256_challenge(out.code_verifier)},
      {"code_challenge_method", "S256"},
      {"redirect_uri", std::string(redirect_uri)},
  };
  if (config_.scope) {
    if (auto scope = joined_scope(*config_.scope)) params.emplace_back("scope", *scope);
  }
  if (config_.resource) params.emplace_back("resource", *config_.resource);

  // The parsed endpoint written back without its query and fragment, then
  // the query put together here, so the percent-encoding is ours as sent.
  const std::string query = net::url_part(endpoint->get(), CURLUPART_QUERY).value_or("");
  // Both parts have to be read before the drops below, which change the parsed endpoint itself.
  const auto fragment = net::url_part(endpoint->get(), CURLUPART_FRAGMENT);
  net::drop_url_part(endpoint->get(), CURLUPART_QUERY);
  net::drop_url_part(endpoint->get(), CURLUPART_FRAGMENT);
  auto base = net::url_part(endpoint->get(), CURLUPART_URL);
  if (!base) return fail("could not write the authorization URL of " + config_.authorization_endpoint);
  out.url = std::move(*base);
  out.url += '?';
  // An endpoint's own query stays in front: one ending in "/authorize?tenant=a#top" gives
  // "/authorize?tenant=a&response_type=code&...#top". With no query the "&" is left out too.
  if (!query.empty()) out.url += query + "&";
  out.url += form_text(params);
  // The fragment goes last, since everything after "#" would otherwise be cut from the query the
  // provider receives.
  if (fragment) out.url += "#" + *fragment;
  return out;
}

// `redirect_uri` and `code_verifier` must be those of the authorisation request that led to this
// code, or the provider refuses the grant. Nothing is stored here; the caller passes the result to
// store_tokens.
Result<TokenResponse> OAuthHandler::exchange_code(std::string_view code, std::string_view code_verifier,
                                                  std::string_view redirect_uri) const {
  if (!config_.client_id) return fail("Client ID is required");
  FormFields form = {
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"redirect_uri", std::string(redirect_uri)},
      {"client_id", *config_.client_id},
  };
  // The secret travels in the form here, whereas refresh_token puts it into a Basic header.
  if (config_.client_secret) form.emplace_back("client_secret", *config_.client_secret);
  if (!code_verifier.empty()) form.emplace_back("code_verifier", std::string(code_verifier));
  if (config_.resource) form.emplace_back("resource", *config_.resource);

  // Names the endpoint only; the form holds the code, the verifier and perhaps the secret.
  if (db::debug_enabled()) fmt::print(stderr, "🔄 Making token request to: {}\n", config_.token_endpoint);
  OAuthRequest request;
  request.method = "POST";
  request.url = config_.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = form_text(form);
  request.carries_credentials = true;
  auto response = oauth_request(request);
  if (!response) return fail(response.error().context("Failed to send token request"));
  // ok() speaks of the transfer and not of the status: a 400 passes it and is caught by the range
  // check below. When it is false, status 0 means that no answer began, and any other status that
  // the answer broke off while its body was read.
  if (!response->ok()) {
    if (response->status() == 0) return fail(Error(response->message).context("Failed to send token request"));
    return fail(Error(response->message).context("Failed to read response body"));
  }
  // Redirects are not followed, so a 3xx answer ends here as an error as well.
  if (response->status() < 200 || response->status() > 299) return fail(status_error(*response));
  return read_token_body(response->body);
}

// The access token is saved before the refresh token in a separate call, so an error from the
// second save leaves the first in place. Without a refresh token in `tokens`, a stored one is not
// touched.
Status OAuthHandler::store_tokens(const TokenResponse& tokens) const {
  if (!database_) return fail("no database to store the tokens in");
  db::NewServerCredential access;
  access.server_id = config_.server_id;
  access.credential_type = "oauth_access_token";
  access.source = "oauth";
  access.credential_value = tokens.access_token;
  access.header_name = "Authorization";
  access.header_format = "Bearer {token}";
  if (tokens.expires_in) {
    const std::uint64_t now = unix_now();
    // The sum is capped instead of wrapping. With now = 1000, a lifetime of 3600 gives "4600"; the
    // largest 64-bit lifetime exceeds the room left and gives the maximum, where plain addition
    // would wrap to 999 and look long expired.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - now;
    access.expires_at = std::to_string(*tokens.expires_in > room ? std::numeric_limits<std::uint64_t>::max()
                                                                 : now + *tokens.expires_in);
  }
  if (auto saved = database_->save_server_credential(access); !saved) return fail(saved.error());
  if (tokens.refresh_token) {
    // Has no header name or format, unlike the access token: it is sent in the token endpoint's
    // form.
    db::NewServerCredential refresh;
    refresh.server_id = config_.server_id;
    refresh.credential_type = "oauth_refresh_token";
    refresh.source = "oauth";
    refresh.credential_value = *tokens.refresh_token;
    if (auto saved = database_->save_server_credential(refresh); !saved) return fail(saved.error());
  }
  return {};
}

Result<std::optional<std::uint64_t>> OAuthHandler::refresh_token(std::string_view refresh_token) const {
  // Both endpoints and the client id are checked before anything is sent, and each failure goes
  // through refresh_error so that it carries the same prefix.
  if (auto endpoint = net::parse_curl_url(config_.authorization_endpoint); !endpoint) {
    return fail(refresh_error(endpoint.error()));
  }
  if (auto endpoint = net::parse_curl_url(config_.token_endpoint); !endpoint) {
    return fail(refresh_error(endpoint.error()));
  }
  if (!config_.client_id) return fail(refresh_error(Error("Client ID is required")));

  FormFields form = {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}};
  OAuthRequest request;
  request.method = "POST";
  request.url = config_.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  if (config_.client_secret) {
    // RFC 6749 2.3.1: both parts form-urlencoded before they are joined.
    const std::string pair = form_encode(*config_.client_id) + ":" + form_encode(*config_.client_secret);
    // Encoding the parts first leaves a single ":" as separator: the id "my app" and the secret
    // "a:b" join to "my+app:a%3Ab". The header takes plain base64 with its padding, not the URL
    // form used for PKCE.
    request.headers.emplace_back("Authorization", "Basic " + util::base64_encode(pair));
  } else {
    // A client without a secret has no Authorization header, so the form has to name it.
    form.emplace_back("client_id", *config_.client_id);
  }
  request.body = form_text(form);
  request.carries_credentials = true;

  auto response = oauth_request(request);
  if (!response) return fail(refresh_error(response.error()));
  if (!response->ok()) {
    const char* what = response->status() == 0 ? "Failed to send token request" : "Failed to read response body";
    return fail(refresh_error(Error(response->message).context(what)));
  }
  if (response->status() < 200 || response->status() > 299) {
    // A well-formed provider error is reported by its code and description; any other body is
    // quoted with its status.
    if (auto answer = read_error_body(response->body)) return fail(refresh_error(*answer));
    return fail(refresh_error(status_error(*response)));
  }
  auto tokens = read_token_body(response->body);
  if (!tokens) return fail(refresh_error(tokens.error()));

  TokenResponse stored;
  stored.access_token = std::move(tokens->access_token);
  stored.token_type = "Bearer";
  stored.expires_in = tokens->expires_in;
  // A provider that rotates refresh tokens sends a new one, which replaces the old; one that sends
  // none expects the old to be used again, so it is saved once more.
  stored.refresh_token = tokens->refresh_token ? std::move(tokens->refresh_token) : std::string(refresh_token);
  if (tokens->scope) stored.scope = joined_scope(*tokens->scope);
  if (auto saved = store_tokens(stored); !saved) return fail(saved.error());
  // Reached only after the save succeeded. An empty value means that the provider named no
  // lifetime, not that the refresh failed.
  return stored.expires_in;
}

// A missing or unreadable expiry counts as not expired, so a token stored without a lifetime is
// not reported as due for renewal.
bool OAuthHandler::is_token_expired(const std::optional<std::string>& expires_at) {
  if (!expires_at || expires_at->empty()) return false;
  const auto expiry = util::parse_u64(*expires_at);
  if (!expiry) return false;
  const std::uint64_t now = unix_now();
  // Clamped at 0, because the unsigned difference of a past expiry would wrap to a huge remainder.
  // With now = 1000, an expiry of 1299 leaves 299 and is expired, 1300 leaves 300 and is not, and
  // 900 leaves 0 and is.
  const std::uint64_t left = *expiry > now ? *expiry - now : 0;
  return left < 300;
}

}  // namespace orv::oauth_handler
