// The local gateway's chat endpoints as the scheduler reaches them: one
// JSON POST to the base address plus a path, with the scheduler's secret
// header when one is set. Callers grade the answers themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace orv::scheduler {

namespace gateway_path {
inline constexpr std::string_view notify = "/chat/notify";
inline constexpr std::string_view heartbeat = "/chat/heartbeat";
inline constexpr std::string_view skill_fire = "/chat/skill-fire";
inline constexpr std::string_view automation_emit = "/chat/automation-emit";
inline constexpr std::string_view reminders_ahead = "/chat/reminders-ahead";
}  // namespace gateway_path

// ORV_GATEWAY_SCHEDULER_SECRET when set and not empty.
std::optional<std::string> scheduler_secret();

// A gateway answer, and whether the connection was open when a failure
// came (a time-out after that means the gateway may still be working).
struct GatewayReply {
  net::HttpResponse response;
  bool connected = false;
};

// POSTs `body_json` to `base_url` + `path` within `timeout_secs`, with the
// header "X-Scheduler-Secret" when `secret` is set and not empty. No
// redirect is followed.
GatewayReply post_gateway(std::string_view base_url, std::string_view path,
                          std::string body_json, const std::optional<std::string>& secret,
                          std::uint64_t timeout_secs);

}  // namespace orv::scheduler
