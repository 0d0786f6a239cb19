// The one sending path of the OAuth code; see request.h.
#include "oauth_handler/request.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "db/database.h"
#include "net/curl_url.h"
#include "util/text.h"

namespace orv::oauth_handler {

namespace {

std::mutex& limits_mutex() {
  static std::mutex mutex;
  return mutex;
}

RequestLimits& limits_slot() {
  static RequestLimits limits;
  return limits;
}

// 127.0.0.0/8 in dotted-quad form (libcurl writes IPv4 hosts that way).
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = i;
    int value = 0;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9' && j - i < 3) {
      value = value * 10 + (host[j] - '0');
      ++j;
    }
    if (j == i || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

// The URL for a debug line: a query or fragment could carry a value that
// must not be shown, so only its length is.
std::string shown_url(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(url);
  return fmt::format("{}?<{} bytes>", url.substr(0, cut), url.size() - cut - 1);
}

bool is_loopback_host(std::string_view host) {
  if (util::ascii_iequals(host, "localhost")) return true;
  if (host == "[::1]" || host == "::1") return true;
  return is_loopback_ipv4(host);
}

}  // namespace

RequestLimits request_limits() {
  std::lock_guard lock(limits_mutex());
  return limits_slot();
}

void set_request_limits(RequestLimits limits) {
  std::lock_guard lock(limits_mutex());
  limits_slot() = limits;
}

Status require_secure_endpoint(std::string_view url) {
  auto parsed = net::parse_curl_url(url);
  if (!parsed) return fail(parsed.error());
  const auto scheme = util::ascii_lower(net::url_part(parsed->get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http") return {};
  const auto host = net::url_part(parsed->get(), CURLUPART_HOST).value_or("");
  if (is_loopback_host(host)) return {};
  return fail(fmt::format("refusing to send OAuth credentials over plain http to {}", url));
}

Result<net::HttpResponse> oauth_request(const OAuthRequest& request) {
  auto parsed = net::parse_curl_url(request.url);
  if (!parsed) return fail(parsed.error());
  const bool plain_http =
      util::ascii_lower(net::url_part(parsed->get(), CURLUPART_SCHEME).value_or("")) == "http";
  if (request.carries_credentials) {
    if (auto secure = require_secure_endpoint(request.url); !secure) return fail(secure.error());
  }

  net::HttpPolicy policy;
  policy.total_timeout = request.limit.count() > 0 ? request.limit : request_limits().token;
  policy.max_redirects = 0;
  policy.proxy = request.direct ? net::HttpPolicy::Proxy::None : net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
  policy.http1_only = true;
  // "localhost" passed the check by name; a resolver must not turn it into
  // a remote address for a credential sent in the clear.
  policy.loopback_peer_only = request.carries_credentials && plain_http;

  net::HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.parsed_url = parsed->get();
  http.headers = request.headers;
  http.body = request.body;
  http.no_expect_continue = true;

  const bool debug = db::debug_enabled();
  if (debug) {
    std::string names;
    for (const auto& [name, value] : request.headers) {
      if (!names.empty()) names += ", ";
      names += fmt::format("{} ({} bytes)", name, value.size());
    }
    fmt::print(stderr, "[oauth] {} {} headers: [{}] body: {} bytes\n", request.method, shown_url(request.url), names,
               request.body.size());
  }
  const auto started = std::chrono::steady_clock::now();
  net::HttpResponse response = net::http_send(http, policy);
  if (debug) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (response.ok()) {
      fmt::print(stderr, "[oauth] {} {} -> {} ({} bytes, {} ms)\n", request.method, shown_url(request.url),
                 response.status(), response.body.size(), ms);
    } else {
      fmt::print(stderr, "[oauth] {} {} failed after {} ms: {}\n", request.method, shown_url(request.url), ms,
                 response.message);
    }
  }
  return response;
}

}  // namespace orv::oauth_handler
