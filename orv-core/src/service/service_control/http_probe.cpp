// One loopback GET bounded by a single limit.
#include "service_control/http_probe.h"

#include <chrono>
#include <utility>

#include "net/http_client.h"

namespace orv::service {

// Sends one GET under a policy without proxy, redirects or peers outside loopback, and returns the
// body of a 2xx answer alone, so that an empty body can still be told from no answer.
std::optional<std::string> http_get_with_timeout(std::string url, std::uint64_t ms) {
  net::HttpRequest request;
  request.url = std::move(url);
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::milliseconds(ms);
  policy.max_redirects = 0;
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.loopback_peer_only = true;
  net::HttpResponse response = net::http_send(request, policy);
  if (!response.ok() || response.status() < 200 || response.status() > 299) return std::nullopt;
  return std::move(response.body);
}

}  // namespace orv::service
