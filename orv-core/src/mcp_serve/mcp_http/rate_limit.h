// The per-client ceiling of tool calls per minute of the HTTP transport: for
// each client the times of its allowed calls within the last 60 seconds.
//
// Thread-safe: the table has one plain mutex, held for one check and never
// while anything else is awaited.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orv::mcp_http {

// Ceiling when a client has none of its own.
inline constexpr std::uint32_t kDefaultRatePerMinute = 120;

struct RateWindow {
  std::deque<std::chrono::steady_clock::time_point> times;  // allowed calls, oldest first
  bool refusal_noticed = false;                            // a refusal since the last allowed call
};

class RateTable {
 public:
  RateTable() = default;
  RateTable(const RateTable&) = delete;
  RateTable& operator=(const RateTable&) = delete;

  // How many clients have a window.
  std::size_t clients() {
    std::lock_guard lock(mutex_);
    return windows_.size();
  }

 private:
  friend struct RateCheck;
  std::mutex mutex_;
  std::map<std::string, RateWindow, std::less<>> windows_;
};

struct RateAllowed {};
struct RateRefused {
  std::uint64_t retry_after_secs = 1;  // at least 1
  bool first_refusal = false;          // the first since the client's last allowed call
};
using RateDecision = std::variant<RateAllowed, RateRefused>;

// Allowed when fewer than `ceiling` (0 counts as 1) of the client's calls lie
// in the 60 seconds before `now`, and then `now` is recorded; refused
// otherwise, with the whole seconds until the oldest leaves the window.
// Without `ceiling_applies` the table is not touched and the call is allowed.
RateDecision check_rate_limit(RateTable& table, std::string_view client_id, bool ceiling_applies,
                              std::uint32_t ceiling, std::chrono::steady_clock::time_point now);
RateDecision check_rate_limit(RateTable& table, std::string_view client_id, bool ceiling_applies,
                              std::uint32_t ceiling);

// The ceiling of a client's stored `rate_limit_per_min`: none (nothing
// applies) for 0, 120 when absent or negative, else the number capped at
// 4294967295.
struct Ceiling {
  bool applies = true;
  std::uint32_t per_minute = kDefaultRatePerMinute;
};
Ceiling ceiling_of(const std::optional<std::int64_t>& rate_limit_per_min);

}  // namespace orv::mcp_http
