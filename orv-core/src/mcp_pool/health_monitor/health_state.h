// The health monitor's per-server state and its summary over all servers,
// with the texts the health reports print for them. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orv::health_monitor {

// One byte, numbered as the health records number it.
enum class ServerHealthState : std::uint8_t {
  Healthy = 0,
  Degraded = 1,
  Unhealthy = 2,
  Recovering = 3,
  Unknown = 4,
};

struct HealthSummary {
  std::uint64_t total_servers = 0;
  std::uint64_t healthy_servers = 0;
  std::uint64_t degraded_servers = 0;
  std::uint64_t unhealthy_servers = 0;
  double success_rate = 0;  // percent
  std::chrono::nanoseconds average_response_time{0};
  std::uint64_t total_checks = 0;
};

// "✅ Healthy", "⚠️  Degraded", "❌ Unhealthy", "🔄 Recovering", "❓ Unknown".
std::string display_text(ServerHealthState state);

// "Servers: {} total (✅ {} healthy, ⚠️ {} degraded, ❌ {} unhealthy) |
// Success: {:.1f}% | Avg Response: {}ms | Checks: {}", the response time in
// whole milliseconds rounded down.
std::string display_text(const HealthSummary& summary);

}  // namespace orv::health_monitor
