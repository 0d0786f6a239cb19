// The overnight update tick (decides nothing yet) and the gateway check.
#include "auto_updater/auto_update_schedule.h"

#include <chrono>

#include "gateway/base_url.h"
#include "net/http_client.h"

namespace orv::auto_update_schedule {

void tick(db::Database& /*db*/, const std::filesystem::path& /*root*/) {
  // The work arrives with the updater's overnight schedule.
}

bool gateway_healthy(const project::Root& root) {
  net::HttpRequest request;
  request.url = gateway::base_url(root) + "/health";
  request.on_body = [](std::string_view, const net::HttpHead&) { return true; };
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(5);
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.loopback_peer_only = true;
  const net::HttpResponse response = net::http_send(request, policy);
  return response.ok() && response.status() >= 200 && response.status() <= 299;
}

}  // namespace orv::auto_update_schedule
