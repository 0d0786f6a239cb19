// The guards of the HTTP API: the console token as a bearer token on the
// /api routes, and the checks of where a request says it comes from (its
// Origin and Host), which keep web pages other than the gateway console's
// away from a server on loopback.
//
// Pure and thread-safe: an OriginPolicy is fixed at start and only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api_http/api.h"
#include "net/http_server.h"

namespace orv::api_http::auth {

// Whether the request's first Authorization header is exactly "Bearer "
// followed by `token` (visible ASCII and tab only; no trimming; compared in
// constant time).
bool bearer_passes(const net::Request& request, std::string_view token);

// Nothing when the bearer check passes; else the 401 answer
// {"error":"unauthorized","ok":false}.
std::optional<ApiResponse> require_bearer(const net::Request& request, std::string_view token);

// The origins whose pages may call the API, and the port it is bound to.
struct OriginPolicy {
  std::set<std::string> allowed_origins;
  std::uint16_t port = 0;
};

// http://127.0.0.1:<p> and http://localhost:<p> with p the gateway
// console's web port for `root`, plus each origin of ORV_API_ALLOWED_ORIGINS
// (comma-separated, trimmed, empty entries skipped), for the API bound to
// `port`.
OriginPolicy origin_policy(const std::filesystem::path& root, std::uint16_t port);

enum class OriginCheck {
  kNone,     // no Origin header: not a browser's cross-site call
  kAllowed,  // one of the policy's origins
  kRefused,  // any other Origin
};
OriginCheck check_origin(const net::Request& request, const OriginPolicy& policy);

// Whether the Host header names 127.0.0.1 or localhost (any case) with the
// API's port; a missing Host is refused.
bool host_allowed(const net::Request& request, std::uint16_t port);

// 403 {"error":"origin not allowed","ok":false} / {"error":"host not allowed","ok":false}.
ApiResponse origin_refused();
ApiResponse host_refused();

}  // namespace orv::api_http::auth
