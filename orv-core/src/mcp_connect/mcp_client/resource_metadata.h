// How a remote MCP server wants its callers authorised, as far as the
// server itself tells: its protected-resource metadata (RFC 9728), the
// metadata of the authorization server that document names (RFC 8414), the
// well-known documents on the server's own origin and, last, the realm of
// its challenge. Both the 401 answer of a POST and the 401 of a legacy event
// stream run the one discovery here.
//
// Every request is a plain GET that carries no credentials (no headers of
// the connection, none from the URL, no cookies), follows no redirect, uses
// no proxy, speaks HTTP/1.1 and ends after 10 seconds; bodies above 64 MiB
// are refused. Only hosts the server's URL or its own documents name are
// asked. The calls block the calling thread, share no state and are safe
// from any thread. Diagnostics go to standard error while DEBUG is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_client/transport.h"
#include "records/oauth_metadata.h"
#include "util/error.h"

namespace orv::mcp_client {

// A protected-resource metadata document as read. `resource_server` comes
// from "resource" (the RFC's name) or "resource_server"; a document naming
// neither fails with "missing field `resource_server`", one naming both
// with "duplicate field `resource_server`". Other members are ignored.
struct ProtectedResourceMetadata {
  std::string resource_server;
  std::vector<records::AuthorizationServerRef> authorization_servers;
  std::optional<std::vector<std::string>> scopes_supported;
  friend bool operator==(const ProtectedResourceMetadata&, const ProtectedResourceMetadata&) = default;
};

// Reads a document from its JSON text; failures carry their place.
Result<ProtectedResourceMetadata> read_prm(std::string_view text);

// GETs the document at `url` and reads it. A status outside 2xx fails with
// "Failed to fetch PRM document: HTTP <code> <reason>".
Result<ProtectedResourceMetadata> fetch_prm(std::string_view url);

// What can be learnt of the OAuth set-up of the server at `base_url`, given
// the WWW-Authenticate value of its 401 when there is one:
//  1. the protected-resource metadata named by the header's
//     resource_metadata parameter, else the one at the origin's
//     "/.well-known/oauth-protected-resource" followed by the URL's path;
//     a document whose resource is not `base_url` (trailing "/" ignored) or
//     that lists no authorization server is passed over; its first
//     authorization server gives the endpoints: written inline, as they
//     stand; named by issuer, from the issuer's own metadata (issuer_metadata_urls),
//     which must name the same issuer;
//  2. else the origin's (port kept) "/.well-known/oauth-authorization-server"
//     and "/.well-known/openid-configuration", then `base_url` + "/auth/info";
//     the first document with both endpoints wins, else the fields of the
//     last JSON answer are kept;
//  3. a Bearer challenge's quoted realm holding "auth" becomes the issuer.
// Finding nothing is not an error; a `base_url` that is no URL (once the
// metadata route has not answered) fails with the URL parser's error.
Result<OAuthDiscoveryInfo> discover_oauth(std::string_view base_url,
                                          const std::optional<std::string>& www_authenticate);

// The host of `url` without one leading "mcp."; "No host in URL" for a URL
// without a host, the URL parser's error for a text that is no URL.
Result<std::string> server_host_key(std::string_view url);
// The same; the name the HTTP transport's code uses.
inline Result<std::string> extract_domain(std::string_view url) { return server_host_key(url); }

// The URLs of an issuer's metadata in the order they are tried (RFC 8414):
// the well-known "oauth-authorization-server" and "openid-configuration"
// names put between the issuer's origin and its path, then, for an issuer
// with a path, "openid-configuration" after the path. Empty when the issuer
// is no URL.
std::vector<std::string> issuer_metadata_urls(std::string_view issuer);

// The origin's protected-resource metadata URL for a server URL (RFC 9728):
// "<scheme>://<host>[:<port>]/.well-known/oauth-protected-resource<path>",
// the path without its trailing "/".
Result<std::string> protected_resource_url(std::string_view base_url);

}  // namespace orv::mcp_client
