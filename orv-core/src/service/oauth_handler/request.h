// The one way the OAuth code sends a request: no redirect followed, a time
// limit on every exchange, HTTP/1.1, and credentials only over TLS or to a
// loopback host. The limits are read at each request, so a test can
// shorten them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "util/error.h"

namespace orv::oauth_handler {

struct RequestLimits {
  std::chrono::milliseconds discovery{10'000};  // discovery and the idle probe
  std::chrono::milliseconds token{30'000};      // code exchange, registration, refresh, scope discovery
};

RequestLimits request_limits();
// For tests: the limits of every later request of the process.
void set_request_limits(RequestLimits limits);

// Ok for https, and for http to localhost, 127.0.0.0/8 or ::1; else
// "refusing to send OAuth credentials over plain http to {url}" (a text
// that is no URL fails with the URL parser's error).
Status require_secure_endpoint(std::string_view url);

struct OAuthRequest {
  std::string method = "GET";
  std::string url;
  net::HttpHeaders headers;
  std::string body;
  // Whether the request carries credentials (a secret, a code, a token):
  // such a request is refused by require_secure_endpoint before it leaves.
  bool carries_credentials = false;
  std::chrono::milliseconds limit{0};  // zero: request_limits().token
  // Discovery goes to the server and its provider directly, never through
  // a proxy of the environment; the other requests take the environment's
  // proxies, except to a loopback host.
  bool direct = false;
};

// Sends the request with the policy above. A refused endpoint fails before
// anything is sent; a transport failure is the response's (see
// net::HttpResponse::ok()), not an error here.
Result<net::HttpResponse> oauth_request(const OAuthRequest& request);

}  // namespace orv::oauth_handler
