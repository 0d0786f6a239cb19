// Posting to the gateway's chat endpoints; see gateway_endpoints.h.
#include "scheduler/gateway_endpoints.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "util/env.h"

namespace orv::scheduler {

std::optional<std::string> scheduler_secret() {
  auto s = env::get("ORV_GATEWAY_SCHEDULER_SECRET");
  if (!s || s->empty()) return std::nullopt;
  return s;
}

GatewayReply post_gateway(std::string_view base_url, std::string_view path,
                          std::string body_json, const std::optional<std::string>& secret,
                          std::uint64_t timeout_secs) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_url) + std::string(path);
  request.headers.emplace_back("Content-Type", "application/json");
  if (secret && !secret->empty()) request.headers.emplace_back("X-Scheduler-Secret", *secret);
  request.body = std::move(body_json);
  request.no_expect_continue = true;
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(timeout_secs);
  policy.max_redirects = 0;
  policy.proxy = net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
  auto connected = std::make_shared<bool>(false);
  policy.peer_check = [connected](std::string_view, long) {
    *connected = true;
    return true;
  };
  GatewayReply reply;
  reply.response = net::http_send(request, policy);
  reply.connected = *connected;
  return reply;
}

}  // namespace orv::scheduler
