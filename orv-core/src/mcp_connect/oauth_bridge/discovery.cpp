// Authorization-server discovery; see discovery.h. Every request is a
// plain GET (or the one POST probe) through oauth_request without
// credentials, so no redirect is followed and each ends after the
// discovery limit; any failure on the way only moves discovery on.
#include "oauth_bridge/discovery.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "mcp_client/debug_log.h"
#include "mcp_client/resource_metadata.h"
#include "mcp_client/www_authenticate.h"
#include "net/curl_url.h"
#include "oauth_handler/request.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::oauth_bridge {
namespace {

using mcp_client::debug_line;
using nlohmann::json;

constexpr std::string_view kMetadataName = "/.well-known/oauth-authorization-server";
constexpr std::string_view kResourceName = "/.well-known/oauth-protected-resource";

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Resource identifiers compared as written, a fragment and trailing "/"
// aside.
bool same_resource(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view url) { return without_trailing_slashes(url.substr(0, url.find('#'))); };
  return bare(a) == bare(b);
}

// A URL as discovery uses it: "<scheme>://<host>[:<port>]" and the path
// without its trailing "/" (empty for the root).
struct UrlSplit {
  std::string origin;
  std::string path;
};

Result<UrlSplit> split_url(std::string_view text) {
  auto url = net::parse_curl_url(text);
  if (!url) return fail(std::move(url.error()));
  UrlSplit out;
  out.origin = net::url_part(url->get(), CURLUPART_SCHEME).value_or("") + "://" +
               net::url_part(url->get(), CURLUPART_HOST).value_or("");
  if (const auto port = net::url_part(url->get(), CURLUPART_PORT)) out.origin += ":" + *port;
  out.path = std::string(without_trailing_slashes(net::url_part(url->get(), CURLUPART_PATH).value_or("")));
  return out;
}

void add_once(std::vector<std::string>& list, std::string url) {
  if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(std::move(url));
}

bool success(long status) { return status >= 200 && status <= 299; }

// `url` without the parts that must never leave with a discovery request
// (user and password, which libcurl would send as Basic authentication)
// or reach a debug line (those, and the query, which may carry a key).
std::string without_parts(std::string_view url, std::initializer_list<CURLUPart> parts) {
  auto parsed = net::parse_curl_url(url);
  if (!parsed) return std::string(url);
  for (const CURLUPart part : parts) net::drop_url_part(parsed->get(), part);
  return net::url_part(parsed->get(), CURLUPART_URL).value_or(std::string(url));
}
std::string sendable(std::string_view url) {
  return without_parts(url, {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT});
}
std::string shown(std::string_view url) {
  return without_parts(url, {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                             CURLUPART_FRAGMENT});
}

// One request of discovery. Nothing on a refused request or a transport
// failure; the answer (whatever its status) otherwise.
std::optional<net::HttpResponse> send(std::string method, std::string_view url, net::HttpHeaders headers = {},
                                      std::string body = {}) {
  oauth_handler::OAuthRequest request;
  request.method = std::move(method);
  request.url = sendable(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.limit = oauth_handler::request_limits().discovery;
  request.direct = true;
  auto answer = oauth_handler::oauth_request(request);
  if (!answer) {
    debug_line(fmt::format("❌ [OAuth Discovery] {} {} not sent", request.method, shown(url)));
    return std::nullopt;
  }
  if (!answer->ok()) {
    debug_line(fmt::format("❌ [OAuth Discovery] {} {} failed: {}", request.method, shown(url), answer->reason));
    return std::nullopt;
  }
  return *std::move(answer);
}

// A 2xx answer's body as JSON; nothing for anything else.
std::optional<json> get_json(std::string_view url) {
  auto answer = send("GET", url);
  if (!answer) return std::nullopt;
  if (!success(answer->status())) {
    debug_line(fmt::format("❌ [OAuth Discovery] {} answered HTTP {}", shown(url), answer->status()));
    return std::nullopt;
  }
  auto doc = util::parse_json(answer->body);
  if (!doc) {
    debug_line(fmt::format("❌ [OAuth Discovery] {} did not answer JSON", shown(url)));
    return std::nullopt;
  }
  return *std::move(doc);
}

// Only visible ASCII and tabs: anything else is not a header value one can
// read parameters out of.
bool usable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 32 && byte <= 126);
  });
}

// The server's challenge: GET first, then a POST of "{}", whatever status
// either answers.
std::optional<std::string> probe_challenge(std::string_view server_url) {
  struct Probe {
    const char* method;
    net::HttpHeaders headers;
    const char* body;
  };
  const Probe probes[] = {{"GET", {}, ""}, {"POST", {{"Content-Type", "application/json"}}, "{}"}};
  for (const Probe& probe : probes) {
    auto answer = send(probe.method, server_url, probe.headers, probe.body);
    if (!answer) continue;
    auto header = answer->head.header("www-authenticate");
    if (header && usable_header(*header)) return header;
  }
  return std::nullopt;
}

// The protected-resource metadata document at `url`, read with the MCP
// client's reader. Its failures are only reported.
std::optional<mcp_client::ProtectedResourceMetadata> fetch_resource_metadata(std::string_view url) {
  debug_line(fmt::format("🔍 [PRM] Fetching PRM document from: {}", shown(url)));
  auto answer = send("GET", url);
  if (!answer) return std::nullopt;
  if (!success(answer->status())) {
    debug_line(fmt::format("⚠️  [OAuth Discovery] Failed to fetch PRM document: HTTP {}", answer->status()));
    return std::nullopt;
  }
  auto prm = mcp_client::read_prm(answer->body);
  if (!prm) {
    debug_line(fmt::format("⚠️  [OAuth Discovery] PRM document unreadable: {}", prm.error().message()));
    return std::nullopt;
  }
  debug_line("✅ [PRM] Successfully parsed PRM document");
  return *std::move(prm);
}

// The strings of a JSON array; nothing for any other value.
std::optional<std::vector<std::string>> string_items(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> string_member(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// What discovery has found so far.
struct Found {
  std::vector<std::string> issuers;
  std::optional<std::vector<std::string>> scopes;
};

// The challenge's resource metadata: its scopes, and either the endpoints
// at once (an entry written inline with a registration endpoint) or the
// issuers to ask. A document about another resource is passed over.
std::optional<DiscoveredEndpoints> follow_challenge(std::string_view server_url, const std::string& header,
                                                    Found& found) {
  const auto prm_url = mcp_client::parse_resource_metadata(header);
  if (!prm_url) return std::nullopt;
  auto prm = fetch_resource_metadata(*prm_url);
  if (!prm) return std::nullopt;
  if (!same_resource(prm->resource_server, server_url)) {
    debug_line(fmt::format("⚠️  [OAuth Discovery] PRM names the resource {}, not {}: ignored",
                           shown(prm->resource_server), shown(server_url)));
    return std::nullopt;
  }
  if (prm->scopes_supported) found.scopes = prm->scopes_supported;
  for (const records::AuthorizationServerRef& entry : prm->authorization_servers) {
    if (entry.metadata && entry.metadata->registration_endpoint) {
      return DiscoveredEndpoints{entry.metadata->authorization_endpoint, entry.metadata->token_endpoint,
                                 entry.metadata->registration_endpoint, found.scopes};
    }
  }
  for (const records::AuthorizationServerRef& entry : prm->authorization_servers) found.issuers.push_back(entry.issuer);
  return std::nullopt;
}

// The well-known protected-resource documents of the server's origin: the
// root one, the one for the server's own path (RFC 9728) and the "/mcp" one.
void read_well_known_resources(std::string_view server_url, const UrlSplit& server, Found& found) {
  std::vector<std::string> urls;
  add_once(urls, server.origin + std::string(kResourceName));
  if (!server.path.empty()) add_once(urls, server.origin + std::string(kResourceName) + server.path);
  add_once(urls, server.origin + std::string(kResourceName) + "/mcp");
  for (const std::string& url : urls) {
    auto doc = get_json(url);
    if (!doc || !doc->is_object()) continue;
    auto resource = string_member(*doc, "resource");
    if (!resource) resource = string_member(*doc, "resource_server");
    if (!resource || !same_resource(*resource, server_url)) {
      debug_line(fmt::format("⚠️  [OAuth Discovery] {} is about another resource: ignored", shown(url)));
      continue;
    }
    if (auto issuers = string_items(*doc, "authorization_servers")) {
      found.issuers.insert(found.issuers.end(), issuers->begin(), issuers->end());
    }
    if (!found.scopes) found.scopes = string_items(*doc, "scopes_supported");
    if (!found.issuers.empty()) return;
  }
}

// The first candidate whose metadata names both endpoints.
std::optional<DiscoveredEndpoints> read_metadata(const std::vector<std::string>& candidates, const Found& found) {
  for (const std::string& url : candidates) {
    debug_line(fmt::format("🔍 [OAuth Discovery] Trying authorization server metadata: {}", shown(url)));
    auto doc = get_json(url);
    if (!doc || !doc->is_object()) continue;
    auto authorization = string_member(*doc, "authorization_endpoint");
    auto token = string_member(*doc, "token_endpoint");
    if (!authorization || !token) {
      debug_line(fmt::format("⚠️  [OAuth Discovery] {} lacks an authorization or token endpoint", shown(url)));
      continue;
    }
    auto scopes = string_items(*doc, "scopes_supported");
    debug_line(fmt::format("✅ [OAuth Discovery] Found authorization server metadata at {}", shown(url)));
    return DiscoveredEndpoints{*std::move(authorization), *std::move(token),
                               string_member(*doc, "registration_endpoint"), scopes ? scopes : found.scopes};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> metadata_candidates(const std::vector<std::string>& issuers,
                                             std::string_view server_origin) {
  std::vector<std::string> out;
  for (const std::string& issuer : issuers) {
    const std::string trimmed(without_trailing_slashes(issuer));
    auto split = split_url(trimmed);
    if (split && !split->path.empty()) add_once(out, split->origin + std::string(kMetadataName) + split->path);
    add_once(out, trimmed + std::string(kMetadataName));
    if (split) add_once(out, split->origin + std::string(kMetadataName));
  }
  add_once(out, std::string(server_origin) + std::string(kMetadataName));
  return out;
}

std::optional<DiscoveredEndpoints> issuer_endpoints(std::string_view issuer) {
  auto split = split_url(without_trailing_slashes(issuer));
  if (!split) return std::nullopt;
  return read_metadata(metadata_candidates({std::string(issuer)}, split->origin), Found{});
}

Result<DiscoveredEndpoints> discover_endpoints(std::string_view server_url) {
  debug_line(fmt::format("🔍 [OAuth Discovery] Discovering the authorization server of {}", shown(server_url)));
  Found found;
  if (auto header = probe_challenge(server_url)) {
    debug_line(fmt::format("🔍 [OAuth Discovery] WWW-Authenticate header of {} bytes", header->size()));
    if (auto endpoints = follow_challenge(server_url, *header, found)) return *std::move(endpoints);
  }
  auto server = split_url(server_url);
  if (!server) return fail(std::move(server.error()));
  if (found.issuers.empty()) read_well_known_resources(server_url, *server, found);
  if (found.issuers.empty()) found.issuers.push_back(server->origin);
  if (auto endpoints = read_metadata(metadata_candidates(found.issuers, server->origin), found)) {
    return *std::move(endpoints);
  }
  return fail(fmt::format("No OAuth metadata found for {}. Server may not support spec-compliant OAuth discovery.",
                          server_url));
}

}  // namespace orv::oauth_bridge
