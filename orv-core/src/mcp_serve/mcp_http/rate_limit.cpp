// Sliding 60-second windows of allowed tool calls per client.
#include "mcp_http/rate_limit.h"

#include <algorithm>
#include <limits>

namespace orv::mcp_http {

// Decides whether a client may make another call by keeping the times of its allowed calls in a
// queue, oldest first. ceiling_of turns a stored setting into the flag and number that
// check_rate_limit takes; when the flag is set, RateCheck::run does the work on the table's
// private state. Pruning, decision and recording happen under one hold of the mutex, so two
// simultaneous calls cannot both take the last place.
struct RateCheck {
  static RateDecision run(RateTable& table, std::string_view client_id, std::uint32_t ceiling,
                          std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    constexpr auto kWindow = seconds(60);
    if (ceiling == 0) ceiling = 1;
    std::lock_guard lock(table.mutex_);
    auto it = table.windows_.find(client_id);
    if (it == table.windows_.end()) it = table.windows_.emplace(std::string(client_id), RateWindow{}).first;
    RateWindow& window = it->second;
    while (!window.times.empty()) {
      auto elapsed = now - window.times.front();
      // `now` is taken before the lock, so another thread may already have recorded a later time;
      // a negative age counts as zero.
      if (elapsed < steady_clock::duration::zero()) elapsed = steady_clock::duration::zero();
      if (elapsed < kWindow) {
        // The front is the oldest, so once it is inside the window all the others are too and the
        // size is the true count.
        if (window.times.size() < ceiling) break;
        // At 59.5 seconds elapsed the cast gives 0, which is raised to 1 below.
        const auto left = duration_cast<seconds>(kWindow - elapsed).count();
        RateRefused refused{static_cast<std::uint64_t>(left < 1 ? 1 : left), !window.refusal_noticed};
        window.refusal_noticed = true;
        return refused;
      }
      window.times.pop_front();
    }
    // Only allowed calls are recorded, so repeated refused calls do not lengthen the wait.
    window.times.push_back(now);
    window.refusal_noticed = false;
    return RateAllowed{};
  }
};

RateDecision check_rate_limit(RateTable& table, std::string_view client_id, bool ceiling_applies,
                              std::uint32_t ceiling, std::chrono::steady_clock::time_point now) {
  if (!ceiling_applies) return RateAllowed{};
  return RateCheck::run(table, client_id, ceiling, now);
}

RateDecision check_rate_limit(RateTable& table, std::string_view client_id, bool ceiling_applies,
                              std::uint32_t ceiling) {
  return check_rate_limit(table, client_id, ceiling_applies, ceiling,
                          std::chrono::steady_clock::now());
}

Ceiling ceiling_of(const std::optional<std::int64_t>& rate_limit_per_min) {
  if (!rate_limit_per_min || *rate_limit_per_min < 0) return {true, kDefaultRatePerMinute};
  if (*rate_limit_per_min == 0) return {false, 0};
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Capped before the cast, which would otherwise wrap 4294967296 to 0.
  return {true, static_cast<std::uint32_t>(std::min(*rate_limit_per_min, kMax))};
}

}  // namespace orv::mcp_http
