// OAuth discovery of remote MCP servers; see resource_metadata.h.
#include "mcp_client/resource_metadata.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "config/json_record.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/www_authenticate.h"
#include "net/curl_url.h"
#include "net/http_client.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using nlohmann::json;

// Applies to each document, not to a whole discovery. One protected-resource document, three
// issuer documents and three on the server's own side can keep the caller waiting for about 70
// seconds.
constexpr long kRequestTimeoutMs = 10'000;
// 64 << 20 is 67,108,864 bytes. The message in get_document spells the limit out as 64 MiB, so
// change both together.
constexpr std::size_t kBodyLimit = 64u << 20;

// Removes every trailing slash, so "/a//" becomes "/a" and "/" becomes empty. The result is a view
// into the argument and must not outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// --- URLs, through libcurl's parser so that what is checked is what is sent.

using net::CurlUrl;
using net::url_part;

Result<CurlUrl> parse_url(std::string_view text) { return net::parse_curl_url(text); }

// "<scheme>://<host>[:<port>]"; the host empty when the URL has none.
std::string origin_of(CURLU* url) {
  std::string out = url_part(url, CURLUPART_SCHEME).value_or("") + "://" + url_part(url, CURLUPART_HOST).value_or("");
  if (const auto port = url_part(url, CURLUPART_PORT)) out += ":" + *port;
  return out;
}

std::string path_of(CURLU* url) {
  // The copy is needed because the view points into a temporary that dies with this statement. A
  // bare "/" gives an empty path, which issuer_metadata_urls takes to mean an issuer without a
  // path.
  return std::string(without_trailing_slashes(url_part(url, CURLUPART_PATH).value_or("")));
}

// --- The one kind of request discovery makes.

struct Answer {
  long status = 0;
  std::string body;
};

// Redirect codes have entries because redirects are not followed and so reach the caller as
// ordinary statuses. For a code without an entry the text is empty, and fetch_prm then leaves out
// the space as well.
std::string reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// GET `url` with nothing of the caller's: the user and password of the URL
// are dropped before it is handed to libcurl, which is told to send no
// credentials, cookies or proxy requests and to follow no redirect.
Result<Answer> get_document(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return fail(std::move(url.error()));
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT}) {
    net::drop_url_part(url->get(), part);
  }
  net::HttpRequest request;
  request.url = std::string(url_text);
  // A borrowed handle: `url` owns it and has to live until http_send returns.
  request.parsed_url = url->get();
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::milliseconds(kRequestTimeoutMs);
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.http1_only = true;
  policy.max_body_bytes = kBodyLimit;
  net::HttpResponse got = net::http_send(request, policy);
  // These two failures have fixed texts and are tested first, because the general test below would
  // catch them too and report them as "GET failed".
  if (got.failure == net::HttpFailure::Setup) return fail("Failed to build the HTTP client for OAuth discovery");
  if (got.failure == net::HttpFailure::TooLarge) return fail("the answer is larger than 64 MiB");
  if (!got.ok()) return fail(fmt::format("GET failed: {}", got.reason));
  // Any status counts as an answer, a 404 included; callers have to test it with success().
  return Answer{.status = got.status(), .body = std::move(got.body)};
}

// A redirect is outside this range, so a well-known document that has moved is treated as
// unavailable.
bool success(long status) { return status >= 200 && status <= 299; }

// The URL as the diagnostics show it: without user or password.
std::string shown(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return std::string(url_text);
  // Without credentials the text is returned as it was given, not in the parser's spelling of it.
  if (!url_part(url->get(), CURLUPART_USER) && !url_part(url->get(), CURLUPART_PASSWORD)) {
    return std::string(url_text);
  }
  net::drop_url_part(url->get(), CURLUPART_USER);
  net::drop_url_part(url->get(), CURLUPART_PASSWORD);
  return url_part(url->get(), CURLUPART_URL).value_or(std::string(url_text));
}

// --- Documents.

// The document with both spellings of the resource kept apart, so that the
// record can say which one is missing or doubled.
struct PrmText {
  static constexpr std::string_view kName = "ProtectedResourceMetadata";
  static constexpr bool kTableOnly = true;
  std::optional<std::string> resource_server;
  std::optional<std::string> resource;
  std::vector<records::AuthorizationServerRef> authorization_servers;
  std::optional<std::vector<std::string>> scopes_supported;
  // Both spellings of the resource are read as optional, since the rule "exactly one of them"
  // cannot be decided from one member alone. read_prm applies it once both are known.
  void fields(auto& f) {
    f("resource_server", resource_server);
    f("resource", resource);
    f.required("authorization_servers", authorization_servers);
    f("scopes_supported", scopes_supported);
  }
};

// One OAuth configuration document: the snake-case member, or its
// camel-case twin when the snake-case one is absent; texts only from
// strings, lists only from arrays (their strings).
OAuthDiscoveryInfo read_configuration(const json& doc) {
  OAuthDiscoveryInfo info;
  // JSON that is no object, such as an array, gives an empty record and not an error.
  if (!doc.is_object()) return info;
  // Presence decides, not type: with {"token_endpoint":null,"tokenEndpoint":"x"} the snake-case
  // null is chosen and text() then gives nothing. The pointer leads into `doc` and is only used
  // while that is alive.
  auto member = [&](const char* snake, const char* camel) -> const json* {
    if (auto it = doc.find(snake); it != doc.end()) return &*it;
    if (camel) {
      if (auto it = doc.find(camel); it != doc.end()) return &*it;
    }
    return nullptr;
  };
  auto text = [&](const char* snake, const char* camel) -> std::optional<std::string> {
    const json* v = member(snake, camel);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  // ["a",1,"b"] gives "a" and "b". An empty array gives a list that is present but empty, which is
  // not the same as no list.
  auto list = [&](const char* snake, const char* camel) -> std::optional<std::vector<std::string>> {
    const json* v = member(snake, camel);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json& item : *v) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
  };
  info.authorization_endpoint = text("authorization_endpoint", "authorizationEndpoint");
  info.token_endpoint = text("token_endpoint", "tokenEndpoint");
  info.issuer = text("issuer", nullptr);
  info.scopes_supported = list("scopes_supported", "scopesSupported");
  info.response_types_supported = list("response_types_supported", "responseTypesSupported");
  info.grant_types_supported = list("grant_types_supported", "grantTypesSupported");
  return info;
}

// Ends the search in both issuer_metadata and discover_oauth; one endpoint alone does not.
bool has_endpoints(const OAuthDiscoveryInfo& info) {
  return info.authorization_endpoint && info.token_endpoint;
}

bool same_url(std::string_view a, std::string_view b) {
  return without_trailing_slashes(a) == without_trailing_slashes(b);
}

// The issuer's own metadata: the first of its well-known documents that
// names the same issuer and both endpoints (RFC 8414 forbids using one that
// names another issuer).
std::optional<OAuthDiscoveryInfo> issuer_metadata(const std::string& issuer) {
  // An issuer that is no URL yields an empty list, so the loop does not run and the result is
  // empty.
  for (const std::string& url : issuer_metadata_urls(issuer)) {
    debug_line(fmt::format("🔍 [OAuth Discovery] Trying issuer metadata: {}", shown(url)));
    auto answer = get_document(url);
    if (!answer || !success(answer->status)) {
      debug_line(fmt::format("❌ [OAuth Discovery] Endpoint {} not available", shown(url)));
      continue;
    }
    auto doc = util::parse_json(answer->body);
    if (!doc) continue;
    OAuthDiscoveryInfo info = read_configuration(*doc);
    // A document without an issuer is passed over like one that names a different issuer.
    if (!info.issuer || !same_url(*info.issuer, issuer)) {
      debug_line(fmt::format("⚠️  [OAuth Discovery] {} names another issuer than {}, ignored", shown(url), issuer));
      continue;
    }
    // A matching document that lacks an endpoint is dropped and the next URL tried. Nothing is
    // kept from it, unlike in discover_oauth.
    if (has_endpoints(info)) return info;
  }
  return std::nullopt;
}

// Step 1 of discover_oauth: the protected-resource metadata route.
std::optional<OAuthDiscoveryInfo> prm_route(std::string_view base_url, const std::optional<std::string>& header) {
  std::optional<std::string> prm_url;
  // An empty result from here on means "go on with step 2". Failures are at most logged and do not
  // reach the caller of discover_oauth.
  if (header) {
    debug_line(fmt::format("🔍 [OAuth Discovery] Parsing WWW-Authenticate header: {}", *header));
    prm_url = parse_resource_metadata(*header);
    if (prm_url) debug_line(fmt::format("✅ [OAuth Discovery] Found PRM URL: {}", shown(*prm_url)));
  }
  if (!prm_url) {
    auto well_known = protected_resource_url(base_url);
    // The error can be dropped here because discover_oauth parses the same base URL again and
    // reports it.
    if (!well_known) return std::nullopt;
    prm_url = *std::move(well_known);
  }
  auto prm = fetch_prm(*prm_url);
  if (!prm) {
    debug_line(fmt::format("⚠️  [OAuth Discovery] PRM fetch failed: {}, falling back to standard discovery",
                           prm.error().message()));
    return std::nullopt;
  }
  if (!same_url(prm->resource_server, base_url)) {
    debug_line(fmt::format(
        "⚠️  [OAuth Discovery] PRM names the resource {}, not {}: ignored, falling back to standard discovery",
        prm->resource_server, shown(base_url)));
    return std::nullopt;
  }
  if (prm->authorization_servers.empty()) return std::nullopt;
  const records::AuthorizationServerRef& first = prm->authorization_servers.front();
  OAuthDiscoveryInfo info;
  // Inline metadata needs no further request. The scopes come from the protected-resource document
  // itself, and the response and grant types stay unset.
  if (first.metadata) {
    info.authorization_endpoint = first.metadata->authorization_endpoint;
    info.token_endpoint = first.metadata->token_endpoint;
    info.issuer = first.metadata->issuer;
    info.scopes_supported = prm->scopes_supported;
  } else {
    auto found = issuer_metadata(first.issuer);
    if (!found) {
      debug_line(fmt::format(
          "⚠️  [OAuth Discovery] No metadata found for issuer {}, falling back to standard discovery", first.issuer));
      return std::nullopt;
    }
    info = *std::move(found);
    // Scopes listed for the resource win over those of its issuer: ["read"] replaces
    // ["read","admin"]. When the resource lists none, the issuer's stay.
    if (prm->scopes_supported) info.scopes_supported = prm->scopes_supported;
  }
  debug_line("✅ [OAuth Discovery] PRM discovery successful");
  return info;
}

// Step 3: the quoted realm of a Bearer challenge.
std::optional<std::string> bearer_realm(std::string_view header) {
  std::string lower(header);
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("bearer") == std::string::npos) return std::nullopt;
  constexpr std::string_view open = "realm=\"";
  const std::size_t at = header.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + open.size();
  const std::size_t close = header.find('"', start);
  // A realm whose closing quote is missing is ignored, not read to the end of the header.
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(header.substr(start, close - start));
}

}  // namespace

Result<ProtectedResourceMetadata> read_prm(std::string_view text) {
  auto doc = config::json_record::read_text<PrmText>(text);
  if (!doc) return fail(std::move(doc.error()));
  if (doc->resource_server && doc->resource) return fail("duplicate field `resource_server`");
  if (!doc->resource_server && !doc->resource) return fail("missing field `resource_server`");
  // Exactly one of the two is set at this point, so whichever branch is taken dereferences a
  // filled optional.
  return ProtectedResourceMetadata{
      doc->resource_server ? *std::move(doc->resource_server) : *std::move(doc->resource),
      std::move(doc->authorization_servers), std::move(doc->scopes_supported)};
}

Result<ProtectedResourceMetadata> fetch_prm(std::string_view url) {
  debug_line(fmt::format("🔍 [PRM] Fetching PRM document from: {}", shown(url)));
  auto answer = get_document(url);
  if (!answer) return fail(std::move(answer.error()));
  if (!success(answer->status)) {
    const std::string reason = reason_phrase(answer->status);
    // Gives "HTTP 404 Not Found", or just "HTTP 418" for a code without a phrase.
    return fail(fmt::format("Failed to fetch PRM document: HTTP {}{}", answer->status,
                            reason.empty() ? "" : " " + reason));
  }
  auto prm = read_prm(answer->body);
  if (!prm) return fail(std::move(prm.error()));
  debug_line("✅ [PRM] Successfully parsed PRM document");
  return prm;
}

Result<OAuthDiscoveryInfo> discover_oauth(std::string_view base_url,
                                          const std::optional<std::string>& www_authenticate) {
  debug_line(fmt::format("🔍 [OAuth Discovery] Starting for base URL: {}", shown(base_url)));
  // Tried before the base URL is parsed, so the parser's error is returned only after this route
  // has given nothing.
  if (auto found = prm_route(base_url, www_authenticate)) return *std::move(found);

  auto url = parse_url(base_url);
  if (!url) return fail(std::move(url.error()));
  const std::string origin = origin_of(url->get());
  const std::string candidates[] = {
      origin + "/.well-known/oauth-authorization-server",
      origin + "/.well-known/openid-configuration",
      std::string(without_trailing_slashes(base_url)) + "/auth/info",
  };
  // Declared outside the loop so that an incomplete document's fields survive when no candidate
  // has both endpoints.
  OAuthDiscoveryInfo info;
  for (const std::string& candidate : candidates) {
    debug_line(fmt::format("🔍 [OAuth Discovery] Trying endpoint: {}", shown(candidate)));
    auto answer = get_document(candidate);
    // A failed request and a status outside 2xx are treated alike: neither ends the search, and
    // neither touches what `info` already holds.
    if (!answer || !success(answer->status)) {
      debug_line(fmt::format("❌ [OAuth Discovery] Endpoint {} not available", shown(candidate)));
      continue;
    }
    auto doc = util::parse_json(answer->body);
    if (!doc) continue;
    debug_line(fmt::format("✅ [OAuth Discovery] Found configuration at {}", shown(candidate)));
    // A later JSON answer replaces what an incomplete one gave.
    info = read_configuration(*doc);
    if (has_endpoints(info)) return info;
  }
  // Reached only when no candidate had both endpoints. The realm then replaces an issuer that an
  // incomplete document may have given.
  if (www_authenticate) {
    if (auto realm = bearer_realm(*www_authenticate)) {
      debug_line(fmt::format("🔍 [OAuth Discovery] Found realm: {}", *realm));
      if (realm->find("auth") != std::string::npos) info.issuer = *std::move(realm);
    }
  }
  return info;
}

Result<std::string> server_host_key(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return fail(std::move(url.error()));
  auto host = url_part(url->get(), CURLUPART_HOST);
  if (!host || host->empty()) return fail("No host in URL");
  // Removes the prefix once and only with its dot: "mcp.h.com" gives "h.com", "mcp.mcp.h" gives
  // "mcp.h" and "mcphost" stays as it is.
  if (host->starts_with("mcp.")) host->erase(0, 4);
  return *std::move(host);
}

std::vector<std::string> issuer_metadata_urls(std::string_view issuer) {
  auto url = parse_url(issuer);
  if (!url) return {};
  const std::string origin = origin_of(url->get());
  const std::string path = path_of(url->get());
  std::vector<std::string> out = {
      origin + "/.well-known/oauth-authorization-server" + path,
      origin + "/.well-known/openid-configuration" + path,
  };
  // Without a path this would repeat the second URL and cost a useless request.
  if (!path.empty()) out.push_back(origin + path + "/.well-known/openid-configuration");
  return out;
}

Result<std::string> protected_resource_url(std::string_view base_url) {
  auto url = parse_url(base_url);
  if (!url) return fail(std::move(url.error()));
  return origin_of(url->get()) + "/.well-known/oauth-protected-resource" + path_of(url->get());
}

}  // namespace orv::mcp_client
