// Display texts of server health.
#include "health_monitor/health_state.h"

#include <fmt/format.h>

namespace orv::health_monitor {

// Turns a state or a summary into printed text, with nothing kept between calls. Unknown leaves
// the switch and shares the final return with values outside the enum, so a string comes back for
// those too.
std::string display_text(ServerHealthState state) {
  switch (state) {
    case ServerHealthState::Healthy:
      return "\u2705 Healthy";
    case ServerHealthState::Degraded:
      return "\u26a0\ufe0f  Degraded";
    case ServerHealthState::Unhealthy:
      return "\u274c Unhealthy";
    case ServerHealthState::Recovering:
      return "\U0001f504 Recovering";
    case ServerHealthState::Unknown:
      break;
  }
  return "\u2753 Unknown";
}

std::string display_text(const HealthSummary& s) {
  // The success rate is already in percent and is not scaled: 87.26 prints as 87.3%.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.average_response_time);
  return fmt::format(
      "Servers: {} total (\u2705 {} healthy, \u26a0\ufe0f {} degraded, \u274c {} unhealthy) | "
      "Success: {:.1f}% | Avg Response: {}ms | Checks: {}",
      s.total_servers, s.healthy_servers, s.degraded_servers, s.unhealthy_servers, s.success_rate,
      ms.count(), s.total_checks);
}

}  // namespace orv::health_monitor
