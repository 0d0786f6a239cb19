// Finding a remote MCP server's authorization server from the server
// alone: its WWW-Authenticate challenge, its protected-resource metadata,
// the well-known documents of its origin (port kept) and the metadata of
// each issuer they name (RFC 8414, the path form first). Requests carry no
// credentials, follow no redirect and end after the discovery limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::oauth_bridge {

struct DiscoveredEndpoints {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::vector<std::string>> scopes;  // as advertised, unfiltered
  friend bool operator==(const DiscoveredEndpoints&, const DiscoveredEndpoints&) = default;
};

// Fails when the server URL is no URL, or with "No OAuth metadata found for
// <server_url>. Server may not support spec-compliant OAuth discovery."
Result<DiscoveredEndpoints> discover_endpoints(std::string_view server_url);

// The endpoints of the authorization server named by `issuer`, read from
// its own metadata (the candidates metadata_candidates gives for it alone);
// nothing when no document names both endpoints.
std::optional<DiscoveredEndpoints> issuer_endpoints(std::string_view issuer);

// The authorization-server metadata URLs discovery asks, in order, for the
// issuers found (in order of discovery) and the server's origin
// ("<scheme>://<host>[:<port>]"): per issuer the RFC 8414 form (the
// well-known name between the issuer's origin and its path) when the issuer
// has a path, then the issuer followed by the well-known name, then the
// issuer's origin followed by it; last the server's origin followed by it.
// Trailing "/" of an issuer are dropped first; each URL appears once.
std::vector<std::string> metadata_candidates(const std::vector<std::string>& issuers,
                                             std::string_view server_origin);

}  // namespace orv::oauth_bridge
