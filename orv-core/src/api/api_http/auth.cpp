// The bearer check and the origin and host checks of the HTTP API.
#include "api_http/auth.h"

#include <string>

#include "assistant_clients/client_ctx.h"
#include "project/gateway_port.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::api_http::auth {

namespace {

// ASCII letters alone are folded, which is enough for the header and host names compared here.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool bearer_passes(const net::Request& request, std::string_view token) {
  // The first field of that name: a multimap keeps equal keys in the order
  // they were added.
  auto it = request.headers.lower_bound("Authorization");
  // lower_bound gives the first field not sorted before the name, which may be a different one
  // such as Authorization-X, so the name found is compared again.
  if (it == request.headers.end() || ascii_lower(it->first) != "authorization") return false;
  const std::string_view presented = assistant_clients::bearer_token(it->second);
  // An empty token must not match an empty credential, so either one being empty refuses the
  // request.
  if (presented.empty() || token.empty()) return false;
  return presented.size() == token.size() && assistant_clients::constant_time_equal(presented, token);
}

// An empty result means the route may go on; otherwise the caller sends the answer it holds.
std::optional<ApiResponse> require_bearer(const net::Request& request, std::string_view token) {
  if (bearer_passes(request, token)) return std::nullopt;
  return error_answer(401, "unauthorized");
}

OriginPolicy origin_policy(const std::filesystem::path& root, std::uint16_t port) {
  OriginPolicy policy;
  policy.port = port;
  // This is the console's port, found from the project folder, not the API's own `port`: pages
  // come from the first and call the second.
  const std::string web_port = std::to_string(project::gateway_web_port(root));
  policy.allowed_origins.insert("http://127.0.0.1:" + web_port);
  policy.allowed_origins.insert("http://localhost:" + web_port);
  if (auto extra = env::get("ORV_API_ALLOWED_ORIGINS")) {
    std::string_view rest = *extra;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view one = util::trim(rest.substr(0, comma));
      // Past the last comma the rest becomes empty and ends the loop; npos + 1 would wrap to 0 and
      // start over.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!one.empty()) policy.allowed_origins.insert(std::string(one));
    }
  }
  return policy;
}

OriginCheck check_origin(const net::Request& request, const OriginPolicy& policy) {
  if (!request.has_header("Origin")) return OriginCheck::kNone;
  // The whole text must match, with no normalising: a trailing slash, another scheme or upper-case
  // letters make it a different origin. A header that is present but empty is refused, not taken
  // as absent.
  return policy.allowed_origins.contains(request.get_header_value("Origin")) ? OriginCheck::kAllowed
                                                                             : OriginCheck::kRefused;
}

bool host_allowed(const net::Request& request, std::uint16_t port) {
  if (!request.has_header("Host")) return false;
  const std::string host = ascii_lower(request.get_header_value("Host"));
  const std::string suffix = ":" + std::to_string(port);
  // The port must be written out, so a bare "localhost" is refused, and so is the IPv6 form
  // "[::1]".
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

ApiResponse origin_refused() { return error_answer(403, "origin not allowed"); }
ApiResponse host_refused() { return error_answer(403, "host not allowed"); }

}  // namespace orv::api_http::auth
